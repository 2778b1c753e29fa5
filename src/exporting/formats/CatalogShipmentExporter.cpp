/*
 * Builds a fixed-width text file, one block of records per work, and writes it through a
 * QSaveFile. Fields appends each record to m_pending; endLine closes the line and, once enough
 * text has gathered, flushLines encodes it into the temporary file. AddFileHeaders must run before
 * the works and AddFileFooters after them, because nbrec starts at the header and is totalled in
 * the trailer. DefineFilename has to come before the first flush, which opens the file, and
 * SaveFile comes last, since its commit puts the file at FFilename.
 */
#include "exporting/formats/CatalogShipmentExporter.h"

#include "exporting/formats/FixedWidthText.h"
#include "exporting/formats/XMLStringList.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgQuery.h"
#include "platform/text/TextCodec.h"
#include "platform/ui/Dialogs.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kest::exporting {

namespace {

/// Appends the fields of one record to the text of the file, without the
/// temporary texts a record of many fields would otherwise make.
class Fields
{
public:
    // Holds only a reference, so copies of a Fields append to the same text, which must outlive
    // them. The order of the chained calls is the order of the columns.
    explicit Fields(QString &out) : m_out(out) {}

    Fields &lit(const char *latin1)
    {
        m_out += QLatin1StringView(latin1);
        return *this;
    }
    Fields &ch(QChar c)
    {
        m_out += c;
        return *this;
    }
    Fields &yn(bool value) { return ch(value ? QLatin1Char('Y') : QLatin1Char('N')); }
    /// Blank-padded: the text's first width characters, blanks after it. Texts go
    /// through SafeText: a line break or a tab in a title, a performer or a name
    /// would otherwise split the record or shift every field after it.
    Fields &text(const QString &value, int width)
    {
        // Cleaned before it is measured, because SafeText can shorten a text: a surrogate pair
        // becomes one blank. With width 4, "AB" gets two blanks and "ABCDE" becomes "ABCD".
        const QString safe = SafeText(value);
        const qsizetype n = std::min<qsizetype>(safe.size(), width);
        m_out += QStringView(safe).left(n);
        return blanks(width - n);
    }
    Fields &blanks(qsizetype n)
    {
        // Without this test a negative count would shorten the text and eat into fields already
        // written.
        if (n > 0)
            m_out.resize(m_out.size() + n, QLatin1Char(' '));
        return *this;
    }
    /// Zero-padded: the decimal text, "0" in front up to width, or its first
    /// width characters. The sign of a negative value stands after the zeros.
    Fields &zeros(qint64 value, int width)
    {
        char digits[24];
        const int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
        // 42 at width 7 gives "0000042"; 1234567 at width 6 gives "123456", so the columns after
        // it stay in place.
        if (length >= width) {
            m_out += QLatin1StringView(digits, width);
        } else {
            m_out.resize(m_out.size() + (width - length), QLatin1Char('0'));
            m_out += QLatin1StringView(digits, length);
        }
        return *this;
    }
    /// The share multiplied and rounded to the nearest integer, halves to even.
    Fields &scaled(double share, double factor, int width)
    {
        // A share of 33.333 gives 33333 with factor 1000, written "0033333" at width 7, and 3333
        // with factor 100, written "003333" at width 6. Halves go to even under the default
        // rounding mode, which nearbyint follows.
        return zeros(qint64(std::nearbyint(share * factor)), width);
    }
    /// A society: four digits and 15 blanks, or 19 blanks.
    Fields &society(int id) { return id > 0 ? zeros(id, 4).blanks(15) : blanks(19); }

private:
    QString &m_out;
};

QString zeroPadded(qint64 value, int width)
{
    QString out;
    Fields(out).zeros(value, width);
    return out;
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

// An unlisted code gives an empty text, which AddWork takes as the sign to write no capacity
// record.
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
    // The null character is what callers test for to pass over a holder.
    return {};
}

[[noreturn]] void cannotWrite(const QString &file, const QString &error)
{
    throw ExportError(Fmt(LangText(QStringLiteral("@CatalogShipment.Msg_CannotWrite"),
                                   QString::fromUtf8("Impossible d'écrire le fichier %s : %s")),
                          file, error));
}

} // namespace

QHash<int, QString> ReadSocietyNames(kest::db::PgConnection &connection)
{
    QHash<int, QString> names;
    kest::db::PgQuery q(&connection);
    q.setSql(QStringLiteral("SELECT idsprd,name FROM sprd"));
    q.open();
    // An empty table gives an empty hash; if an id came twice, the later row's name would replace
    // the earlier one.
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
    // "list.CS" stays as it is, while "list.csv" becomes "list.csv.cs". The question about
    // overwriting must follow, so that it concerns the final name.
    if (!csEnd.match(FFilename).hasMatch())
        FFilename += QStringLiteral(".cs");
    return ConfirmFileOverwrite(FFilename);
}

void CatalogShipmentExporter::endLine()
{
    // A 212-character record and its CR LF take 214 characters, so a batch of 262144 is reached
    // after about 1225 records, possibly in the middle of a work. A write error can therefore
    // surface from any call that ends a line.
    m_pending += QLatin1String("\r\n");
    // encoded in batches: one conversion per batch rather than per record
    if (m_pending.size() >= (1 << 18))
        flushLines();
}

void CatalogShipmentExporter::flushLines()
{
    // The file is opened by the first flush, so a small export touches the disk only in SaveFile.
    if (!m_file) {
        m_file = std::make_unique<QSaveFile>(FFilename);
        if (!m_file->open(QIODevice::WriteOnly)) {
            // The error text is copied first, because the reset destroys the object that holds it.
            const QString error = m_file->errorString();
            m_file.reset();
            cannotWrite(FFilename, error);
        }
    }
    static const kest::text::TextCodec ansi = kest::text::TextCodec::forName(QStringLiteral("ANSI"));
    // windows-1252 and Latin-1 agree below 0x80 and from 0xA0 to 0xFF: the usual
    // batch needs no conversion
    const bool latin1 = std::all_of(m_pending.cbegin(), m_pending.cend(), [](QChar c) {
        // "é" (0xE9) passes this test; "€" and "œ" lie above 0xFF and send the whole batch through
        // the codec.
        return c.unicode() < 0x80 || (c.unicode() >= 0xA0 && c.unicode() <= 0xFF);
    });
    const QByteArray bytes = latin1 ? m_pending.toLatin1() : ansi.encode(m_pending);
    m_pending.clear();
    if (m_file->write(bytes) != bytes.size())
        cannotWrite(FFilename, m_file->errorString());
}

void CatalogShipmentExporter::AddFileHeaders()
{
    Fields(m_pending)
        .lit("000000000000FR")
        .text(SenderName.trimmed(), 40)
        .text(Clock().date().toString(QStringLiteral("yyyyMMdd")), 8)
        .lit("P1")
        .zeros(idExport, 6)
        .blanks(142);
    endLine();
    // The header itself is the first record counted.
    nbrec = 1;
}

// Goes over the holders several times, since the records must come grouped by kind. The chain
// tables, the capacities and the two lists start afresh for each work, while nbrec, nbsongs and
// the name alert carry on through the export. Every record passes through the record and end
// lambdas, which keeps nbrec equal to the lines made.
void CatalogShipmentExporter::AddWork(int PassNumber, TWork &AWork)
{
    AbstractExporter::AddWork(PassNumber, AWork);
    capa.Clear();
    TUniqueList<int> described;
    TUniqueList<int> societies;
    // every record of the work: its id, its code, then its fields
    auto record = [this, &AWork](const char *code) { return Fields(m_pending).zeros(AWork.idoeu, 7).lit(code); };
    auto end = [this] {
        endLine();
        ++nbrec;
    };

    record("10")
        .lit("000")
        .text(AWork.title, 50)
        .lit("NFR00000000")
        .text(FormatDateTime(QStringLiteral("yyyymmdd"), AWork.datecrea), 8)
        .lit("0000000000000000" "00000" "NN")
        .text(AWork.interprete, 35)
        .blanks(54)
        .lit("0001")
        .blanks(15);
    end();

    // Filled in a pass of their own before any share is written, so that a writer finds the
    // publisher of its chain even when that publisher stands later in the list.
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
        // Every holder takes a link number, even one that gets no share record, whereas s counts
        // only the recorded ones. For a writer, a holder without kind and a publisher, the links
        // are 1, 2, 3 but the two share records are numbered 1 and 2.
        sh.cs_linkid = ++link;
        const QChar kind = kindOf(sh);
        if (kind.isNull())
            continue;
        ++s;
        const QString r = NormalizeRoleCode(sh.role);
        capa.SetValue(r, QStringLiteral("x"));

        // A positive idadparent wins. Otherwise, unless it is -99 or the chain is empty, the
        // parent comes from the chain: a publisher for a writer, a sub-publisher for a publisher
        // or administrator. With nothing found the field stays nine zeros.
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

        // Gathered here and written as "24" records near the end of the block, once per society
        // however many holders share it.
        if (sh.idsprdperf > 0)
            societies.Add(sh.idsprdperf);
        if (sh.idsprdmech > 0)
            societies.Add(sh.idsprdmech);

        const QString chainKey = sh.chain.trimmed();
        QString lettering = normlett.GetValue(chainKey);
        // Chains are renumbered within the work in order of first appearance: "B", "A", "B" give
        // 001, 002, 001. The key is trimmed, so blanks around a chain do not make a new number.
        if (normlett.IndexOf(chainKey) < 0) {
            lettering = zeroPadded(normlett.GetCount() + 1, 3);
            normlett.SetValue(chainKey, lettering);
        }

        // The variable is a copy that still writes into m_pending, which lets the optional society
        // be chosen midway. No other record may start before end() closes this one.
        Fields share = record("11").zeros(s, 3).blanks(2).ch(kind).zeros(sh.idad, 9).text(r, 4).blanks(8);
        share.text(parent, 9).yn(sh.iscontrolled).blanks(12);
        if (sh.idsprdperf > 0)
            share.text(FourDigits(sh.idsprdperf), 4);
        else
            share.blanks(4);
        share.lit("0001")
            .scaled(sh.mechowned, 1000, 7)
            .scaled(sh.perfowned, 1000, 7)
            .lit("000000000000")
            .scaled(sh.mechcoll, 1000, 7)
            .scaled(sh.perfcoll, 1000, 7)
            .lit("000000000000")
            .yn(r == u"SE")
            .text(lettering, 3)
            .blanks(90);
        end();

        if (version > 1) {
            ++details;
            // The parent is the first holder of that id in the same chain, once numbered.
            int parentLink = 0;
            // Holders after this one have not yet been renumbered in this loop, so their cs_linkid
            // cannot be used: a parent further down the list gives 0. The search stops at the
            // first match even then.
            for (int j = 0; j < count; ++j) {
                const TShareHolder &p = *AWork.shlist.Items(j);
                if (p.idad == sh.idadparent && p.chain == sh.chain) {
                    parentLink = j <= i ? p.cs_linkid : 0;
                    break;
                }
            }
            record("51")
                .zeros(s, 3)
                .lit("000000")
                .ch(kind)
                .zeros(sh.idad, 9)
                .lit("0001Y")
                .text(lettering, 3)
                .lit("000")
                .text(r, 4)
                .yn(sh.iscontrolled)
                .lit("000000")
                .scaled(sh.mechowned, 100, 6)
                .scaled(sh.perfowned, 100, 6)
                .scaled(sh.syncowned, 100, 6)
                .lit("000000")
                .scaled(sh.mechcoll, 100, 6)
                .scaled(sh.perfcoll, 100, 6)
                .scaled(sh.synccoll, 100, 6)
                .lit("000000")
                .blanks(4)
                .lit("000000000000")
                .zeros(sh.cs_linkid, 7)
                .zeros(details, 7)
                .zeros(parentLink, 7)
                .blanks(77);
            end();
        }
    }

    if (version > 1) {
        int seq = 0;
        for (const auto &sh : AWork.shlist) {
            const QChar kind = kindOf(*sh);
            // Holders without any society are passed over and take no number. The test is on both
            // ids, so a holder with only one society still gets a record, with 19 blanks for the
            // other.
            if (kind.isNull() || (sh->idsprdperf <= 0 && sh->idsprdmech <= 0))
                continue;
            record("50")
                .zeros(++seq, 3)
                .zeros(sh->idad, 9)
                .ch(kind)
                .lit("0001")
                .society(sh->idsprdmech)
                .society(sh->idsprdperf)
                .blanks(148);
            end();
        }
    }

    record("12").lit("0010001").text(QStringLiteral("DEFAULT TERRITORY"), 65).blanks(130);
    end();

    int seq = 0;
    for (const auto &sh : AWork.shlist) {
        // Tested ahead of the skip below, so it also looks at holders already described. The flag
        // outlives the work: the message appears once and the export goes on.
        if (sh->roletype == u'A' && sh->lastname.trimmed().isEmpty() && !alert_separationnomprenom) {
            alert_separationnomprenom = true;
            kest::ui::Dialogs::warning(LangText(
                QStringLiteral("@lib_catalogexports.Err_MustSeparateNames"),
                QString::fromUtf8("Hmmm, on dirait que vous n'avez pas séparé les noms et prénoms des AD (dans l'atelier)")));
        }
        // A person who holds several shares in the work is described once, by id. The sequence
        // number moves only for records really written.
        if (kindOf(*sh) != u'C' || described.Contains(sh->idad))
            continue;
        described.Add(sh->idad);
        record("18")
            .zeros(++seq, 3)
            .zeros(sh->idad, 9)
            .text(plainUpper(sh->lastname), 30)
            .text(plainUpper(sh->firstname), 20)
            .blanks(50)
            .text(sh->ipicode, 15)
            .blanks(55)
            .lit("0000000000000000")
            .blanks(5);
        end();
    }

    seq = 0;
    for (const auto &sh : AWork.shlist) {
        // The list still holds the ids of the writers, so someone already described by an "18"
        // record gets no "19" record as well.
        if (sh->roletype != u'E' || described.Contains(sh->idad))
            continue;
        described.Add(sh->idad);
        record("19").zeros(++seq, 3).zeros(sh->idad, 9).text(plainUpper(sh->fullname), 50).blanks(16).text(sh->ipicode, 15).blanks(110);
        end();
    }

    seq = 0;
    for (int i = 0; i < capa.GetCount(); ++i) {
        QString code;
        capa.GetIndexed(i, code);
        const QString label = capacityLabel(code);
        // A role without a label leaves no gap in the numbering, because seq is raised only below.
        if (label.isEmpty())
            continue;
        record("23").zeros(++seq, 3).text(code, 4).text(label, 30).blanks(166);
        end();
    }

    seq = 0;
    for (int id : societies) {
        const auto name = sprd.constFind(id);
        // The driver must have filled sprd. The exception comes after the earlier records of this
        // work were queued, so the export should be abandoned, not saved.
        if (name == sprd.constEnd())
            throw ExportError(Fmt(LangText(QStringLiteral("@CatalogShipment.Msg_UnknownSociety"),
                                           QString::fromUtf8("Société inconnue : %d")),
                                  id));
        record("24").zeros(++seq, 3).zeros(id, 4).text(*name, 50).blanks(146);
        end();
    }

    if (!AWork.Comments.isEmpty()) {
        QString comment = AWork.Comments;
        comment.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Only the first 160 characters are kept, in two fields: a comment of 100 characters gives
        // 80 in the first, then 20 and 60 blanks in the second.
        record("16").lit("001").text(comment.left(80), 80).text(comment.mid(80, 80), 80).blanks(40);
        end();
    }
    ++nbsongs;
}

void CatalogShipmentExporter::AddFileFooters()
{
    // The trailer counts itself: a header and 10 work records leave nbrec at 11, and "000000012"
    // is written.
    Fields(m_pending).lit("999999999999").zeros(nbsongs, 7).zeros(nbrec + 1, 9).blanks(184);
    endLine();
}

void CatalogShipmentExporter::SaveFile()
{
    // Sends the last partial batch and also makes sure that m_file exists before commit is called
    // on it.
    flushLines();
    if (!m_file->commit()) {
        const QString error = m_file->errorString();
        m_file.reset();
        cannotWrite(FFilename, error);
    }
    m_file.reset();
}

} // namespace kest::exporting
