/*
 * Fills a sheet whose columns are chosen by a template file. The constructor reads the template's
 * lines, AddFileHeaders turns them into headings and the key-to-column map cols, and AddWork
 * writes one row per work, dropping each value whose key has no column. The headers must therefore
 * come before the first work.
 */
#include "exporting/formats/GenericExporter.h"

#include "core/Wtool32.h"
#include "platform/text/TextCodec.h"

#include <QFile>

namespace kest::exporting {

namespace {

// Holders beyond the twentieth of a group are left out of the row.
constexpr int kMaxHolders = 20;
constexpr int kMaxKey = 255;

bool isOneOf(const QString &role, std::initializer_list<const char *> roles)
{
    for (const char *r : roles)
        if (role == QLatin1String(r))
            return true;
    return false;
}

// The role must match exactly, letter case included. No code is in both this list and the
// publishers' one, so a holder falls into one group at most, and other roles are not exported.
bool isWriter(const TShareHolder &sh)
{
    return isOneOf(sh.role, {"A", "C", "AC", "CA", "AR", "AD"});
}

bool isPublisher(const TShareHolder &sh)
{
    return isOneOf(sh.role, {"E", "SE", "ES", "CE"});
}

/// A column line of the template: neither empty nor a "#" comment once trimmed.
bool isColumnLine(const QString &trimmed)
{
    return !trimmed.isEmpty() && !trimmed.startsWith(u'#');
}

} // namespace

GenericExporter::GenericExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                                 const QString &ATemplateFilename)
    : WorkbookExporter(std::move(AReportCallBack), AThirdPartyName, QStringLiteral("GENERIC"),
                       QStringLiteral(".xls"), FileFormat::Xls)
{
    // A missing or unreadable template raises no error: sl stays empty, no column is defined and
    // the works write no cells.
    QFile file(ATemplateFilename);
    if (ATemplateFilename.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QString content =
        kest::text::decodeDetectingBom(file.readAll(), kest::text::TextCodec::forName(QStringLiteral("ANSI")));
    for (QString line : content.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        sl << line;
    }
    // Text ending in a line feed splits into one empty piece too many: "a\nb\n" gives "a", "b" and
    // "".
    if (content.endsWith(u'\n'))
        sl.removeLast();
}

QString GenericExporter::ExportType() const
{
    return QStringLiteral("Generic");
}

void GenericExporter::AddFileHeaders()
{
    int column = 0;
    for (const QString &line : sl) {
        const QString trimmed = line.trimmed();
        if (!isColumnLine(trimmed))
            continue;
        text(0, column, kest::GetDelimitedField(trimmed, 2, u':'));
        // Lower-cased because AddWork looks up lower-case keys. The line "title:Work title" puts
        // the heading "Work title" over the column found under "title". Blank lines and comments
        // take no column.
        cols.insert(kest::GetDelimitedField(trimmed, 1, u':').toLower().left(kMaxKey), column);
        ++column;
    }
    LineNumber = 0;
}

void GenericExporter::AddWork(int PassNumber, TWork &AWork)
{
    // No report names the current work: the base operation is not called.
    Q_UNUSED(PassNumber);
    // Raised before use, as row 0 holds the headings; the first work goes to row 1.
    ++LineNumber;
    const int row = LineNumber;
    auto putText = [&](const QString &key, const QString &value) {
        const auto it = cols.constFind(key);
        if (it != cols.constEnd())
            text(row, *it, value);
    };
    auto putNumber = [&](const QString &key, double value) {
        const auto it = cols.constFind(key);
        if (it != cols.constEnd())
            number(row, *it, value);
    };
    putText(QStringLiteral("title"), AWork.title);
    if (AWork.subtitles.Count() > 0)
        putText(QStringLiteral("subtitle"), AWork.subtitles.Items(0)->Title);
    putText(QStringLiteral("iswc"), AWork.iswc);
    putText(QStringLiteral("cocv"), AWork.cocv);
    putText(QStringLiteral("cotage"), AWork.cotage);
    putText(QStringLiteral("interprete"), AWork.interprete);
    putText(QStringLiteral("film"), AWork.film);
    putText(QStringLiteral("notes"), AWork.Comments);
    putText(QStringLiteral("idoeu"), QString::number(AWork.idoeu));

    // Numbers the holders of one group from 1 in list order and builds their keys from that
    // number, such as "writer1_name" or "publisher2_ipi". A number is used up even when the
    // template asks for none of that holder's fields.
    auto group = [&](const char *word, bool (*inGroup)(const TShareHolder &)) {
        int n = 0;
        for (const auto &sh : AWork.shlist) {
            if (n >= kMaxHolders || !inGroup(*sh))
                continue;
            ++n;
            const QString key = QLatin1String(word) + QString::number(n);
            putText(key + QStringLiteral("_name"), sh->fullname);
            putText(key + QStringLiteral("_ipi"), sh->ipicode);
            putText(key + QStringLiteral("_controlled"), YesNo(sh->iscontrolled));
            putText(key + QStringLiteral("_role"), ShortRoleCode(sh->role));
            putNumber(key + QStringLiteral("_depsacem"), sh->qpdepsacem);
            putNumber(key + QStringLiteral("_drmsacem"), sh->qpdrmsacem);
            putNumber(key + QStringLiteral("_phonosacem"), sh->qpphonosacem);
            putNumber(key + QStringLiteral("_perfowned"), sh->perfowned);
            putNumber(key + QStringLiteral("_perfcoll"), sh->perfcoll);
            putNumber(key + QStringLiteral("_mechowned"), sh->mechowned);
            putNumber(key + QStringLiteral("_mechcoll"), sh->mechcoll);
            putNumber(key + QStringLiteral("_syncowned"), sh->syncowned);
            putNumber(key + QStringLiteral("_synccoll"), sh->synccoll);
            putText(key + QStringLiteral("_chain"), sh->chain);
        }
    };
    group("writer", &isWriter);
    group("publisher", &isPublisher);
}

} // namespace kest::exporting
