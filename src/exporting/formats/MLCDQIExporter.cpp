/*
 * Spreads each work over four tab-separated tables held in Exp, one TZelExporter per file, with
 * the work id as the link between their rows. DefineFilename gives each table its path,
 * AddFileHeaders must then declare the columns before AddWork fills them by key, and SaveFile
 * saves the tables one after the other. Within AddWork the detail rows come first, because the row
 * of the works table sums up what was gathered from the share holders.
 */
#include "exporting/formats/MLCDQIExporter.h"

#include "core/Wtool32.h"

namespace kest::exporting {

namespace {

// Indexed by the values of the enum File: the order here must follow it, or a table would be saved
// under the name of another.
const char *const FileNames[] = {"WORKS", "ALT_TITLES", "WRITERS", "PUBLISHERS"};

} // namespace

MLCDQIExporter::MLCDQIExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName)
    : AbstractExporter(std::move(AReportCallBack), AThirdPartyName)
{
    ExportFormat = QStringLiteral("MLCDQI");
    for (TZelExporter &e : Exp) {
        e.FWantExcel = false;
        e.FDelimiter = QLatin1Char('\t');
    }
}

QString MLCDQIExporter::ExportType() const
{
    return QStringLiteral("MLCDQI");
}

bool MLCDQIExporter::DefineFilename(const QString &AFilename)
{
    AbstractExporter::DefineFilename(AFilename);
    // The clock is read once, outside the loop, so the four names cannot differ when the second
    // changes between them.
    FileNamePrefix = Clock().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss_"));
    const QString folder = IncludeTrailingBackslashEx(ExtractFolder(AFilename));
    for (int i = 0; i < 4; ++i)
        Exp[i].FFileName = folder + FileNamePrefix + QLatin1String(FileNames[i]) + QStringLiteral(".tsv");
    // The base's name is none of the four files: the driver records and sends the works file.
    FFilename = Exp[Works].FFileName;
    return true;
}

void MLCDQIExporter::AddFileHeaders()
{
    TZelExporter &w = Exp[Works];
    // The first argument is the key that AddWork passes to SetValue, the second the header in the
    // file. A key renamed here must be renamed there too.
    w.AddString(QStringLiteral("workid"), QStringLiteral("WORK_ID"));
    w.AddString(QStringLiteral("mlctunecodes"), QStringLiteral("MLC_TUNECODES"));
    w.AddString(QStringLiteral("iswc"), QStringLiteral("ISWCS"));
    w.AddFloat(QStringLiteral("collectionshare"), QStringLiteral("COLLECTION_SHARE"));
    w.AddString(QStringLiteral("title"), QStringLiteral("PRIMARY_TITLE"));
    w.AddString(QStringLiteral("writers"), QStringLiteral("WRITER_NAMES"));
    w.AddString(QStringLiteral("priority"), QStringLiteral("PRIORITY_INDICATOR"));
    TZelExporter &a = Exp[AltTitles];
    a.AddString(QStringLiteral("workid"), QStringLiteral("WORK_ID"));
    a.AddString(QStringLiteral("subtitle"), QStringLiteral("ALTERNATIVE_TITLE"));
    TZelExporter &wr = Exp[Writers];
    wr.AddString(QStringLiteral("workid"), QStringLiteral("WORK_ID"));
    wr.AddString(QStringLiteral("firstname"), QStringLiteral("WRITER_GIVEN_NAME"));
    wr.AddString(QStringLiteral("lastname"), QStringLiteral("WRITER_FAMILY_NAME"));
    wr.AddString(QStringLiteral("ipi"), QStringLiteral("IPI_NAME_NUMBER"));
    TZelExporter &p = Exp[Publishers];
    p.AddString(QStringLiteral("workid"), QStringLiteral("WORK_ID"));
    p.AddString(QStringLiteral("name"), QStringLiteral("PUBLISHER_NAME"));
    p.AddString(QStringLiteral("ipi"), QStringLiteral("IPI_NAME_NUMBER"));
    p.AddFloat(QStringLiteral("share"), QStringLiteral("COLLECTION_SHARE"));
    p.AddString(QStringLiteral("mlctoppubnumber"), QStringLiteral("MLC_TOP_PUBLISHER_NUMBER"));
    // The header lines are written only after the columns of all four tables have been declared.
    for (TZelExporter &e : Exp)
        e.WriteHeader();
}

void MLCDQIExporter::AddWork(int PassNumber, TWork &AWork)
{
    AbstractExporter::AddWork(PassNumber, AWork);
    const QString workid = QString::number(AWork.idoeu);

    for (const auto &st : AWork.subtitles) {
        const QString title = st->Title.trimmed();
        if (title.isEmpty())
            continue;
        Exp[AltTitles].SetValue(QStringLiteral("workid"), workid);
        Exp[AltTitles].SetValue(QStringLiteral("subtitle"), title);
        Exp[AltTitles].NewLine();
    }

    QString writerNames;
    double collectionShare = 0;
    if (AWork.shlist.Count() > 0) {
        TUniqueList<int> writers;
        for (const auto &sh : AWork.shlist) {
            // A writer may hold several shares in a work. The list of ids seen gives one row, and
            // one name in writerNames, per person: ids 7, 9, 7 give two rows.
            if (sh->roletype != u'A' || writers.Contains(sh->idad))
                continue;
            writers.Add(sh->idad);
            TZelExporter &e = Exp[Writers];
            e.SetValue(QStringLiteral("workid"), workid);
            e.SetValue(QStringLiteral("ipi"), sh->ipicode);
            e.SetValue(QStringLiteral("firstname"), sh->firstname);
            e.SetValue(QStringLiteral("lastname"), sh->lastname);
            e.NewLine();
            AppendWithSeparator(writerNames, QStringLiteral(";"), sh->lastname);
        }
        for (const auto &sh : AWork.shlist) {
            // Publishers are not merged by id, unlike writers: each matching share holder gives
            // its own row with its own share.
            if (sh->role != u"E" && sh->role != u"CE")
                continue;
            TZelExporter &e = Exp[Publishers];
            e.SetValue(QStringLiteral("workid"), workid);
            e.SetValue(QStringLiteral("name"), sh->fullname);
            e.SetValue(QStringLiteral("ipi"), sh->ipicode);
            e.SetValue(QStringLiteral("share"), sh->mechcoll);
            e.NewLine();
            // Only controlled publishers count towards the work's share. With one controlled at 25
            // and another not controlled at 50, both rows are written but the works table shows
            // 25.
            if (sh->iscontrolled)
                collectionShare += sh->mechcoll;
        }
    }
    // This row comes last because it needs the names and the sum gathered above. A work without
    // share holders still gets it, with no writer names and a share of 0.
    TZelExporter &w = Exp[Works];
    w.SetValue(QStringLiteral("workid"), workid);
    w.SetValue(QStringLiteral("iswc"), AWork.iswc);
    w.SetValue(QStringLiteral("collectionshare"), collectionShare);
    w.SetValue(QStringLiteral("title"), AWork.title);
    w.SetValue(QStringLiteral("writers"), writerNames);
    w.NewLine();
}

void MLCDQIExporter::SaveFile()
{
    // An exception stops the loop, so the files after the failing one are not saved, while those
    // before it stay on disk.
    for (TZelExporter &e : Exp)
        e.SaveFile();
}

} // namespace kest::exporting
