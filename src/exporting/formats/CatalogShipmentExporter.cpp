#include "exporting/formats/CatalogShipmentExporter.h"

#include "exporting/formats/DelimitedTextExporter.h"
#include "exporting/formats/FixedWidthText.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgQuery.h"
#include "platform/text/TextCodec.h"
#include "platform/ui/Dialogs.h"

#include <QRegularExpression>

#include <cmath>

namespace kest::exporting {

namespace {

// Texts go through SafeText: a line break or a tab in a title, a performer or a
// name would otherwise split a record or shift every field after it.
QString blankPadded(const QString &text, int width)
{
    return PadRight(SafeText(text), QLatin1Char(' '), width);
}

QString zeroPadded(qint64 value, int width)
{
    // The sign of a negative value stands after the zeros put in front of it.
    return PadLeft(QString::number(value), QLatin1Char('0'), width);
}

QString blanks(int n)
{
    return RepeatChar(QLatin1Char(' '), n);
}

/// The share multiplied and rounded to the nearest integer, halves to even.
QString scaled(double share, double factor, int width)
{
    return zeroPadded(qint64(std::nearbyint(share * factor)), width);
}

/// Trimmed, accents folded, the letters a to z upper-cased.
QString plainUpper(const QString &text)
{
    QString out = FoldAccents(text.trimmed());
    for (QChar &c : out)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return out;
}

QString capacityLabel(const QString &code)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("E"), QStringLiteral("ORIGINAL PUBLISHER")},
        {QStringLiteral("SE"), QStringLiteral("SUB PUBLISHER")},
        {QStringLiteral("A"), QStringLiteral("AUTHOR")},
        {QStringLiteral("C"), QStringLiteral("COMPOSER")},
        {QStringLiteral("CA"), QStringLiteral("COMPOSER/AUTHOR")},
        {QStringLiteral("AR"), QStringLiteral("ARRANGER")},
        {QStringLiteral("AD"), QStringLiteral("ADAPTER")},
        {QStringLiteral("I"), QStringLiteral("ARTIST")},
        {QStringLiteral("AM"), QStringLiteral("ADMINISTRATOR")},
    };
    return labels.value(code);
}

/// 'C' creator, 'P' publisher, nothing for the holders without share records.
QChar kindOf(const TShareHolder &sh)
{
    if (sh.roletype == u'A' || sh.roletype == u'S')
        return QLatin1Char('C');
    if (sh.roletype == u'E')
        return QLatin1Char('P');
    return {};
}

QString society(int id)
{
    return id > 0 ? zeroPadded(id, 4) + blanks(15) : blanks(19);
}

[[noreturn]] void cannotWrite(const QString &file, const QString &error)
{
    throw ExportError(Fmt(LangText(QStringLiteral("@CatalogShipment.Msg_CannotWrite"),
                                   QString::fromUtf8("Impossible d'écrire le fichier %s : %s")),
                          file, error));
}

QString yn(bool value)
{
    return value ? QStringLiteral("Y") : QStringLiteral("N");
}

} // namespace

QHash<int, QString> ReadSocietyNames(kest::db::PgConnection &connection)
{
    QHash<int, QString> names;
    kest::db::PgQuery q(&connection);
    q.setSql(QStringLiteral("SELECT idsprd,name FROM sprd"));
    q.open();
    for (q.first(); !q.eof(); q.next())
        names.insert(q.field(QStringLiteral("idsprd")).asInteger(), q.field(QStringLiteral("name")).asString());
    return names;
}

CatalogShipmentExporter::CatalogShipmentExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                                                 const QString &ASenderName, int AVersion)
    : AbstractExporter(std::move(AReportCallBack), AThirdPartyName), SenderName(ASenderName), version(AVersion)
{
    ExportFormat = QStringLiteral("CATSHIP");
}

QString CatalogShipmentExporter::ExportType() const
{
    return QStringLiteral("CatShip");
}

bool CatalogShipmentExporter::DefineFilename(const QString &AFilename)
{
    AbstractExporter::DefineFilename(AFilename);
    static const QRegularExpression csEnd(QStringLiteral("\\.[Cc][Ss]$"));
    if (!csEnd.match(FFilename).hasMatch())
        FFilename += QStringLiteral(".cs");
    return ConfirmOverwrite(FFilename);
}

void CatalogShipmentExporter::writeLine(const QString &line)
{
    m_pending += line;
    m_pending += QLatin1String("\r\n");
    // encoded in batches: one conversion per batch rather than per record
    if (m_pending.size() >= (1 << 18))
        flushLines();
}

void CatalogShipmentExporter::addRecord(const QString &record)
{
    writeLine(record);
    ++nbrec;
}

void CatalogShipmentExporter::flushLines()
{
    if (!m_file) {
        m_file = std::make_unique<QSaveFile>(FFilename);
        if (!m_file->open(QIODevice::WriteOnly)) {
            const QString error = m_file->errorString();
            m_file.reset();
            cannotWrite(FFilename, error);
        }
    }
    static const kest::text::TextCodec ansi = kest::text::TextCodec::forName(QStringLiteral("ANSI"));
    const QByteArray bytes = ansi.encode(m_pending);
    m_pending.clear();
    if (m_file->write(bytes) != bytes.size())
        cannotWrite(FFilename, m_file->errorString());
}

void CatalogShipmentExporter::AddFileHeaders()
{
    writeLine(QStringLiteral("000000000000FR") + blankPadded(SenderName.trimmed(), 40)
              + Clock().date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("P1")
              + zeroPadded(idExport, 6) + blanks(142));
    nbrec = 1;
}

void CatalogShipmentExporter::AddWork(int PassNumber, TWork &AWork)
{
    AbstractExporter::AddWork(PassNumber, AWork);
    const QString head = zeroPadded(AWork.idoeu, 7);
    capa.Clear();
    TUniqueList<int> described;
    TUniqueList<int> societies;

    addRecord(head + QStringLiteral("10000") + blankPadded(AWork.title, 50) + QStringLiteral("NFR00000000")
              + FormatDateTime(QStringLiteral("yyyymmdd"), AWork.datecrea)
              + QStringLiteral("0000000000000000" "00000" "NN") + blankPadded(AWork.interprete, 35) + blanks(54)
              + QStringLiteral("0001") + blanks(15));

    lett_ed.Clear();
    lett_se.Clear();
    for (const auto &sh : AWork.shlist) {
        if (sh->chain.isEmpty())
            continue;
        if (sh->role == u"E" || sh->role == u"CE" || sh->role == u"ES")
            lett_ed.SetValue(sh->chain, zeroPadded(sh->idad, 9));
        else if (sh->role == u"SE")
            lett_se.SetValue(sh->chain, zeroPadded(sh->idad, 9));
    }

    normlett.Clear();
    int link = 0, s = 0, details = 0;
    const int count = AWork.shlist.Count();
    for (int i = 0; i < count; ++i) {
        TShareHolder &sh = *AWork.shlist.Items(i);
        sh.cs_linkid = ++link;
        const QChar kind = kindOf(sh);
        if (kind.isNull())
            continue;
        ++s;
        const QString r = NormalizeRoleCode(sh.role);
        capa.SetValue(r, QStringLiteral("x"));

        QString parent = QStringLiteral("000000000");
        if (sh.idadparent > 0) {
            parent = zeroPadded(sh.idadparent, 9);
        } else if (sh.idadparent != -99 && !sh.chain.isEmpty()) {
            QString found;
            if (r == u"C" || r == u"A" || r == u"CA")
                found = lett_ed.GetValue(sh.chain);
            else if (r == u"E" || r == u"AM")
                found = lett_se.GetValue(sh.chain);
            parent = PadLeft(found, QLatin1Char('0'), 9);
        }

        if (sh.idsprdperf > 0)
            societies.Add(sh.idsprdperf);
        if (sh.idsprdmech > 0)
            societies.Add(sh.idsprdmech);

        const QString chainKey = sh.chain.trimmed();
        QString lettering = normlett.GetValue(chainKey);
        if (normlett.IndexOf(chainKey) < 0) {
            lettering = zeroPadded(normlett.GetCount() + 1, 3);
            normlett.SetValue(chainKey, lettering);
        }

        addRecord(head + QStringLiteral("11") + zeroPadded(s, 3) + blanks(2) + kind + zeroPadded(sh.idad, 9)
                  + blankPadded(r, 4) + blanks(8) + parent + yn(sh.iscontrolled) + blanks(12)
                  + (sh.idsprdperf > 0 ? FourDigits(sh.idsprdperf) : blanks(4)) + QStringLiteral("0001")
                  + scaled(sh.mechowned, 1000, 7) + scaled(sh.perfowned, 1000, 7) + QStringLiteral("000000000000")
                  + scaled(sh.mechcoll, 1000, 7) + scaled(sh.perfcoll, 1000, 7) + QStringLiteral("000000000000")
                  + yn(r == u"SE") + lettering + blanks(90));

        if (version > 1) {
            ++details;
            // The parent is the first holder of that id in the same chain, once numbered.
            int parentLink = 0;
            for (int j = 0; j < count; ++j) {
                const TShareHolder &p = *AWork.shlist.Items(j);
                if (p.idad == sh.idadparent && p.chain == sh.chain) {
                    parentLink = j <= i ? p.cs_linkid : 0;
                    break;
                }
            }
            addRecord(head + QStringLiteral("51") + zeroPadded(s, 3) + QStringLiteral("000000") + kind
                      + zeroPadded(sh.idad, 9) + QStringLiteral("0001Y") + lettering + QStringLiteral("000")
                      + blankPadded(r, 4) + yn(sh.iscontrolled) + QStringLiteral("000000")
                      + scaled(sh.mechowned, 100, 6) + scaled(sh.perfowned, 100, 6) + scaled(sh.syncowned, 100, 6)
                      + QStringLiteral("000000") + scaled(sh.mechcoll, 100, 6) + scaled(sh.perfcoll, 100, 6)
                      + scaled(sh.synccoll, 100, 6) + QStringLiteral("000000") + blanks(4)
                      + QStringLiteral("000000000000") + zeroPadded(sh.cs_linkid, 7) + zeroPadded(details, 7)
                      + zeroPadded(parentLink, 7) + blanks(77));
        }
    }

    if (version > 1) {
        int seq = 0;
        for (const auto &sh : AWork.shlist) {
            const QChar kind = kindOf(*sh);
            if (kind.isNull() || (sh->idsprdperf <= 0 && sh->idsprdmech <= 0))
                continue;
            addRecord(head + QStringLiteral("50") + zeroPadded(++seq, 3) + zeroPadded(sh->idad, 9) + kind
                      + QStringLiteral("0001") + society(sh->idsprdmech) + society(sh->idsprdperf) + blanks(148));
        }
    }

    addRecord(head + QStringLiteral("120010001") + blankPadded(QStringLiteral("DEFAULT TERRITORY"), 65) + blanks(130));

    int seq = 0;
    for (const auto &sh : AWork.shlist) {
        if (sh->roletype == u'A' && sh->lastname.trimmed().isEmpty() && !alert_separationnomprenom) {
            alert_separationnomprenom = true;
            kest::ui::Dialogs::warning(LangText(
                QStringLiteral("@CatalogShipment.Msg_NamesNotSeparated"),
                QString::fromUtf8("Hmmm, on dirait que vous n'avez pas séparé les noms et prénoms des AD (dans l'atelier)")));
        }
        if (kindOf(*sh) != u'C' || described.Contains(sh->idad))
            continue;
        described.Add(sh->idad);
        addRecord(head + QStringLiteral("18") + zeroPadded(++seq, 3) + zeroPadded(sh->idad, 9)
                  + blankPadded(plainUpper(sh->lastname), 30) + blankPadded(plainUpper(sh->firstname), 20)
                  + blanks(50) + blankPadded(sh->ipicode, 15) + blanks(55) + QStringLiteral("0000000000000000")
                  + blanks(5));
    }

    seq = 0;
    for (const auto &sh : AWork.shlist) {
        if (sh->roletype != u'E' || described.Contains(sh->idad))
            continue;
        described.Add(sh->idad);
        addRecord(head + QStringLiteral("19") + zeroPadded(++seq, 3) + zeroPadded(sh->idad, 9)
                  + blankPadded(plainUpper(sh->fullname), 50) + blanks(16) + blankPadded(sh->ipicode, 15)
                  + blanks(110));
    }

    seq = 0;
    for (int i = 0; i < capa.GetCount(); ++i) {
        QString code;
        capa.GetIndexed(i, code);
        const QString label = capacityLabel(code);
        if (label.isEmpty())
            continue;
        addRecord(head + QStringLiteral("23") + zeroPadded(++seq, 3) + blankPadded(code, 4) + blankPadded(label, 30)
                  + blanks(166));
    }

    seq = 0;
    for (int id : societies) {
        const auto name = sprd.constFind(id);
        if (name == sprd.constEnd())
            throw ExportError(Fmt(LangText(QStringLiteral("@CatalogShipment.Msg_UnknownSociety"),
                                           QString::fromUtf8("Société inconnue : %d")),
                                  id));
        addRecord(head + QStringLiteral("24") + zeroPadded(++seq, 3) + zeroPadded(id, 4) + blankPadded(*name, 50)
                  + blanks(146));
    }

    if (!AWork.Comments.isEmpty()) {
        QString comment = AWork.Comments;
        comment.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        addRecord(head + QStringLiteral("16001") + blankPadded(comment.left(80), 80)
                  + blankPadded(comment.mid(80, 80), 80) + blanks(40));
    }
    ++nbsongs;
}

void CatalogShipmentExporter::AddFileFooters()
{
    writeLine(QStringLiteral("999999999999") + zeroPadded(nbsongs, 7) + zeroPadded(nbrec + 1, 9) + blanks(184));
}

void CatalogShipmentExporter::SaveFile()
{
    flushLines();
    if (!m_file->commit()) {
        const QString error = m_file->errorString();
        m_file.reset();
        cannotWrite(FFilename, error);
    }
    m_file.reset();
}

} // namespace kest::exporting
