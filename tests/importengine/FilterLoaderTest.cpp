// Loading filter files into the model: a filter that uses most of the
// grammar, the file settings and column forms, and tables of broken filters
// that must stop the load with their exact message.

#include "importengine/zelImporter.h"
#include "importing/FilterLoading.h"

#include "TestDatabase.h"
#include "platform/text/TextCodec.h"
#include "platform/ui/Dialogs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::importengine;

namespace {

/// An importer declared as a rights import would declare it.
struct Declared {
    // The importer must stay the first member: members are initialised in order of declaration, so
    // imp exists when AddLevel is called for droits, and droits is set before it is passed as the
    // parent of lignes. Moving a level above it would use an object not yet constructed.
    TImporter imp;
    // Distinct addresses handed to AddFieldDef as links. This file passes the first eight and
    // doesn't read the values, so a new linked field can take the next free index.
    int links[16] = {};
    TImpLevel *droits = imp.AddLevel(nullptr, "droits");
    TImpLevel *lignes = imp.AddLevel(droits, "lignes");

    // These names and levels are the vocabulary of every filter in this file. The broken filters
    // also depend on what is left out: "nothing" has to stay undeclared, and "detail" has to stay
    // on lignes so that using it in a droits zone is a level error. Renaming or moving a field
    // here changes the expected messages.
    Declared()
    {
        imp.AddFieldDef(droits, "title", iftString, &links[0], 40);
        imp.AddFieldDef(droits, "qty", iftInteger, &links[1]);
        imp.AddFieldDef(droits, "amount", iftFloat, &links[2]);
        imp.AddFieldDef(droits, "paid", iftBoolean, &links[3]);
        imp.AddFieldDef(droits, "when", iftDate, &links[4]);
        // Here a string is passed where the other fields pass an address, so this field is
        // declared without an entry in links.
        imp.AddFieldDef(droits, "code", iftString, QStringLiteral("CODE"));
        imp.AddFieldDef(lignes, "detail", iftString, &links[5]);
        imp.AddFieldDef(lignes, "linecount", iftInteger, &links[6]);
        imp.AddFieldDef(lignes, "extra", iftString, &links[7]);
        // The one field placed on the importer's own none level, with a null link. It is declared
        // outside both named levels.
        imp.AddFieldDef(imp.LevelNone(), "marker", iftString, nullptr);
    }
};

// Writes filters to numbered files in a temporary directory that lives as long as this object. A
// path it returns is good only while the object exists, which is why each test declares one before
// it starts loading.
class FilterFiles
{
public:
    // Text goes out as UTF-8. A test that needs another encoding, or bytes that aren't valid text,
    // has to call writeBytes with the bytes ready made.
    QString write(const QString &body) { return writeBytes(body.toUtf8()); }
    QString writeBytes(const QByteArray &bytes)
    {
        // The counter goes up before it is used, so the first file is f1 and a later write from
        // the same object doesn't replace an earlier one. Tests can then load several files in a
        // loop and still name the one that failed.
        const QString path = m_dir.filePath(QStringLiteral("f%1.lekestrightsfilter").arg(++m_count));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The QFile is local, so its destructor closes it and flushes the data before the caller
        // receives the path. A reader that opens the path at once sees the whole content.
        f.write(bytes);
        return path;
    }
    /// A filter document around the given content.
    QString filter(const QString &content)
    {
        // The declaration names no encoding, for which XML assumes UTF-8, and that is what write
        // produces. The content sits directly under the root element, so a case can hold several
        // sibling sections such as lookups followed by zones.
        return write(QStringLiteral("<?xml version=\"1.0\"?>\n<filter-file>") + content
                     + QStringLiteral("</filter-file>"));
    }

private:
    // QTemporaryDir removes the directory and what it holds on destruction, so tests have no files
    // to clean up.
    QTemporaryDir m_dir;
    int m_count = 0;
};

/// The message that loading gives, or "<loaded>".
QString loadMessage(TImporter &imp, const QString &path)
{
    // The two exception types stay distinguishable in the returned text, since only a conversion
    // error gets the "convert: " prefix. A bad default date on a field is expected with it, while
    // the same mistake in a lookup entry is expected without it, because there the loader wraps
    // the reason in its own message. An exception of neither type leaves the function and fails
    // the test.
    try {
        imp.LoadFilter(path);
    } catch (const EImporterException &e) {
        return e.message();
    } catch (const EConvertError &e) {
        return QStringLiteral("convert: ") + e.message();
    }
    // Reached when nothing was thrown. The angle brackets keep this result from being mistaken for
    // a loader message when a broken filter loads after all.
    return QStringLiteral("<loaded>");
}

// The smallest complete zone used here: one field and one new-record condition. Cases put it in
// front of their own zones to test duplicate names, clones and table references. It has to end in
// "</zones>", because one case cuts off those last 8 characters to insert a script.
const char *kZone = "<zones><zone name=\"Z\" level=\"droits\"><field name=\"title\" col=\"1\"/>"
                    "<newrec><condition type=\"always\"/></newrec></zone></zones>";

/// A zone Z of level droits around the given fields and conditions.
QString zoneWith(const QString &fields, const QString &newrec = QStringLiteral("<condition type=\"always\"/>"),
                 const QString &zoneAttributes = QString())
{
    // The three strings go in through a single arg call, which replaces the markers in one pass.
    // Text such as "%s" or "%zg%" in the fields therefore survives, and a "%1" in them would not
    // be filled by a later argument. Attributes fill %1, fields %2 and conditions %3. An empty
    // newrec argument still leaves an empty newrec element, which the operator case then edits.
    return QStringLiteral("<zones><zone name=\"Z\" level=\"droits\" %1>%2<newrec>%3</newrec></zone></zones>")
        .arg(zoneAttributes, fields, newrec);
}

/// A compiler standing in for the interpreter: it records what it is given.
class RecordingScript : public TImpScript
{
public:
    // In the initialiser the inner name means the parameter, so the text is moved from the
    // by-value argument into the member.
    explicit RecordingScript(QString source) : source(std::move(source)) {}
    // Reports success without running anything. The tests look at which scripts were compiled and
    // where they were attached, not at their effect.
    bool execute() override { return true; }
    QString errorText() const override { return {}; }
    int errorProcNo() const override { return 0; }
    int errorPosition() const override { return 0; }
    // With no variable reported, the null value returned by variable and the ignored setVariable
    // agree with each other.
    bool hasVariable(const QString &) const override { return false; }
    ImpVariant variable(const QString &) const override { return {}; }
    void setVariable(const QString &, const ImpVariant &) override {}
    // Public so that a test can cast the program held by the model back to this class and compare
    // the exact text, before any trimming.
    QString source;
};

} // namespace

// Loads one large filter and checks the model section by section. Counts are checked with ASSERT
// before items are fetched by index, so a short list stops the test there instead of being indexed
// past its end. Zones and fields are then compared by pointer, which shows that names in the
// filter were resolved to the objects themselves.
TEST(FilterLoader, LoadsTheGrammarIntoTheModel)
{
    Declared d;
    TImporter &imp = d.imp;
    // Added before the load, so it takes index 0 and the filter's own two tables land at 1 and 2.
    // It bears the name that the title field's lookup helper asks for, and the check on that
    // helper further down expects this table to be the one found.
    auto *callers = new TImpLookupTable;
    callers->FName = QStringLiteral("territories");
    callers->SetValue("FR", ImpVariant("from the caller"));
    imp.LookupTables.Add(callers);

    imp.LoadFilter(kest::test::fixturePath("importengine/statement.lekestrightsfilter"));

    // Lookups come after the caller's own; a key given twice keeps the later value.
    ASSERT_EQ(imp.LookupTables.Count(), 3);
    TImpLookupTable *territories = imp.LookupTables.GetItem(1);
    EXPECT_EQ(territories->GetCount(), 2);
    EXPECT_EQ(territories->GetValue("BE"), ImpVariant("Belgium"));
    EXPECT_EQ(territories->KeyAt(1), "be");
    // The value is compared as a number, not as the text "0.5": entries are converted by the
    // table's value type while loading.
    EXPECT_EQ(imp.LookupTables.GetItem(2)->GetValue("low"), ImpVariant(0.5));
    EXPECT_EQ(imp.LookupTables.GetItem(2)->fValueType, iftFloat);

    ASSERT_EQ(imp.SubZones.Count(), 1);
    EXPECT_EQ(imp.SubZones.GetItem(0)->fCol, 1);
    EXPECT_TRUE(imp.SubZones.GetItem(0)->fSkipLine);

    ASSERT_EQ(imp.Options.Count(), 3);
    // The name is asked for in lower case and found as "MaxDate". Options match without regard to
    // case but keep the spelling they were declared with, as the MODE and mode lookups below show
    // again.
    TImpOption *maxDate = imp.Options.findByName("maxdate");
    ASSERT_NE(maxDate, nullptr);
    EXPECT_EQ(maxDate->fname, "MaxDate");
    EXPECT_EQ(maxDate->ftype, iftDate);
    EXPECT_EQ(maxDate->defaultvalue.toDate(), QDate(2024, 12, 31));
    EXPECT_TRUE(maxDate->value.isEmpty()) << "the loader never sets an option's value";
    EXPECT_TRUE(maxDate->required);
    EXPECT_EQ(maxDate->checkregex, "^\\d+$");
    EXPECT_EQ(maxDate->desc, "Date limite");
    EXPECT_EQ(maxDate->hint_en, "Help");
    EXPECT_EQ(imp.Options.findByName("MODE")->ftype, iftString);
    // An option without a default holds a null variant, which differs from an empty string.
    EXPECT_TRUE(imp.Options.findByName("mode")->defaultvalue.isNull());
    EXPECT_EQ(imp.Options.findByName("limit")->defaultvalue, ImpVariant(16));

    ASSERT_EQ(imp.Transformers.Count(), 2);
    // The two transformers cover both ways of giving an effect. The first names an action and the
    // second a replacement; a transformer with neither is refused, as the broken filters show.
    EXPECT_EQ(imp.Transformers.GetItem(0)->Action, itaSkipLine);
    EXPECT_TRUE(imp.Transformers.GetItem(0)->AReplace.isEmpty()) << "an action leaves replace unread";
    EXPECT_EQ(imp.Transformers.GetItem(0)->ASection, istBody);
    EXPECT_EQ(imp.Transformers.GetItem(1)->ASection, istHeadersOrBody);
    // In the expected text the C++ escape is a real tab, so the replacement is two characters
    // long: a tab and a semicolon.
    EXPECT_EQ(imp.Transformers.GetItem(1)->AReplace, "\t;");

    EXPECT_EQ(imp.FileType, ftCSV);
    // The text engine and the workbook engine are separate settings. Engine is the one used for
    // this CSV filter, while xlsEngine is stored beside it without changing it.
    EXPECT_EQ(imp.Engine, eeFileRead);
    EXPECT_EQ(imp.Encoding, "CP1252");
    EXPECT_EQ(imp.xlsEngine, eeXlsRW);
    // A null delimiter together with a candidate list means that none was fixed by the load. With
    // delim="auto", tested in FileSettings, the delimiter is null too but the list stays empty.
    EXPECT_EQ(imp.csvDelim, QChar(0));
    EXPECT_EQ(imp.PossibleDelim, ";|");
    EXPECT_EQ(imp.strsep, QLatin1Char('\''));
    EXPECT_EQ(imp.MaxHeader, 30);
    EXPECT_TRUE(imp.Unquote);
    EXPECT_TRUE(imp.ReconcileLines);
    EXPECT_TRUE(imp.FirstMatchingZoneOnly);
    // The pass mode and the number of passes go together: a mode other than none without maxpasses
    // stops the load, and maxpasses without a mode is not read.
    EXPECT_EQ(imp.MultiPassMode, impmTab);
    EXPECT_EQ(imp.MaxPasses, 2);

    // Zones keep the order of the file, and the checks below rely on it: Head, its child, a clone
    // of that child, an unnamed zone, a table, a loop over that table and a sheet switch.
    ASSERT_EQ(imp.Zones.Count(), 7);
    TImpZone *head = imp.Zones.GetItem(0);
    EXPECT_EQ(head->fname, "Head");
    EXPECT_EQ(head->fLevel, d.droits);
    EXPECT_EQ(head->fZoneType, ztData);
    EXPECT_EQ(head->fStart, -1);
    EXPECT_EQ(head->fPass, 2);
    EXPECT_EQ(head->fZoneGroupIdentifier, "EUR");
    EXPECT_EQ(head->fNewrecOperator, nroOr);
    EXPECT_EQ(head->fImporter, &imp);
    EXPECT_TRUE(head->fHasStorableFields);
    // Read once the whole filter is loaded. A zone on droits sets the flag for that level, whereas
    // the none level stays unset even though the sheet-switch zone checked at the end belongs to
    // it.
    EXPECT_TRUE(d.droits->NeedsAtLeastOneValidZone);
    EXPECT_FALSE(imp.LevelNone()->NeedsAtLeastOneValidZone);

    ASSERT_EQ(head->fFields.Count(), 6);
    TImpZoneField *title = head->fFields.GetItem(0);
    // Same pointer, not just the same name: the zone's field refers to the definition declared on
    // the importer before the load.
    EXPECT_EQ(title->fFieldDef, imp.FindFieldDef("title"));
    EXPECT_EQ(title->fOriginalStart, -1);
    EXPECT_TRUE(title->fIsSticky);
    EXPECT_EQ(title->KeyType, ktPrimary);
    EXPECT_EQ(title->fCodeType, "ISWC");
    EXPECT_TRUE(title->ReadAsString);
    ASSERT_EQ(title->fHelpers.Count(), 2);
    EXPECT_EQ(title->fHelpers.GetItem(0)->fType, htTrim);
    EXPECT_EQ(title->fHelpers.GetItem(0)->fWhen, hwAfterRead);
    // Two tables could answer here. The search takes the first match, and the caller's table has
    // the lower index, so a caller can override a table that the filter ships.
    EXPECT_EQ(title->fHelpers.GetItem(1)->fLookup, callers) << "the caller's table of that name comes first";
    EXPECT_TRUE(title->fHelpers.GetItem(1)->fKeepIfLookupFail);
    EXPECT_EQ(title->fHelpers.GetItem(1)->fParentZoneField, title);

    TImpZoneField *qty = head->fFields.GetItem(1);
    EXPECT_EQ(qty->fOriginalStart, 3);
    // An integer 7 rather than the text "7", although the field ends up read as text. The default
    // is converted by the field's declared type first, and the switch to text comes later in the
    // load.
    EXPECT_EQ(qty->defaultvalue, ImpVariant(7));
    EXPECT_TRUE(qty->Optional);
    EXPECT_EQ(qty->fCheckType, ctRegex);
    EXPECT_EQ(qty->fOnFail, faIgnoreRec);
    // The marker stays in the stored message. Loading does not fill it in, so the text compared
    // here is exactly what the filter holds.
    EXPECT_EQ(qty->fOnFailMessage, "Quantité %s refusée");
    EXPECT_TRUE(qty->ReadAsString);

    TImpZoneField *amount = head->fFields.GetItem(2);
    // Negative starts are codes rather than columns. The table in ColumnReferences gives -2 for a
    // column relative to another field, such as "qty+1", and -3 for a list such as "2|5~7".
    EXPECT_EQ(amount->fOriginalStart, -2);
    EXPECT_EQ(amount->forcedvalue, ImpVariant(2.5)) << "helpers set read-as-text only after the value is read";
    // The count is kept as text because it may hold the zone-group marker, whose value isn't known
    // while loading. Another test stores the word "two" the same way, so no number check takes
    // place here.
    EXPECT_EQ(amount->fHelpers.GetItem(0)->fSplitCount, "%zg%");
    EXPECT_TRUE(amount->fHelpers.GetItem(0)->fSplitDefaultTo1);
    EXPECT_EQ(amount->fHelpers.GetItem(1)->fPadChar, QLatin1Char('0'));
    EXPECT_EQ(amount->fHelpers.GetItem(1)->fPadLength, 5);

    TImpZoneField *paid = head->fFields.GetItem(3);
    // Start and length of a fixed-width column. Both notations lead to this pair: a range counts
    // both ends, so "10-13" gives 13 - 10 + 1 = 4, and "10,4" states the length directly.
    EXPECT_EQ(paid->fOriginalStart, 10);
    EXPECT_EQ(paid->fLength, 4);
    EXPECT_EQ(paid->fCheckRegex, "^(oui|non)$");
    EXPECT_EQ(paid->fOnFail, faFatalError);
    EXPECT_EQ(paid->fOnFailMessage, "%s");

    TImpZoneField *when = head->fFields.GetItem(4);
    EXPECT_EQ(when->fOriginalStart, -3);
    EXPECT_EQ(when->defaultvalue.toDate(), QDate(2024, 1, 31));
    EXPECT_EQ(when->fSaveRegex, "^2");

    TImpZoneField *code = head->fFields.GetItem(5);
    EXPECT_EQ(code->fOriginalStart, 20);
    EXPECT_EQ(code->fLength, 4);
    // The reference to another field stays as text, and the start below stays 0 until it can be
    // worked out. Code that reads the start straight after loading must expect that 0.
    EXPECT_EQ(code->fIsActiveCol, "title+1");
    EXPECT_EQ(code->fIsActiveStart, 0) << "resolved at every reset, not at load";
    EXPECT_EQ(code->fIsActiveRowDelta, -1);
    // The helper points to the zone's own title field. That works because title comes earlier in
    // the zone; naming a later field stops the load, as one of the broken filters shows.
    EXPECT_EQ(code->fHelpers.GetItem(0)->fSecondZoneField, title);
    EXPECT_EQ(code->fHelpers.GetItem(0)->fReplace, "/");
    EXPECT_EQ(code->fHelpers.GetItem(1)->fUDName, "checkcode");

    ASSERT_EQ(head->fNewrecConditions.Count(), 2);
    EXPECT_EQ(head->fNewrecConditions.GetItem(0)->fType, nrctChange);
    // The condition holds a pointer to the field in this zone, which matters when the zone is
    // cloned: see the same check on the clone below.
    EXPECT_EQ(head->fNewrecConditions.GetItem(0)->fField, title);
    EXPECT_EQ(head->fNewrecConditions.GetItem(1)->NthLineModulo, 3);

    TImpZone *line = imp.Zones.GetItem(1);
    EXPECT_EQ(line->fParent, head);
    EXPECT_EQ(line->fSubZone, imp.SubZones.GetItem(0));
    EXPECT_EQ(line->fStart, 2);
    // A plain column number for a zone's activity test is resolved during the load, unlike the
    // relative one on the code field above, which stays 0.
    EXPECT_EQ(line->fIsActiveStart, 2);
    EXPECT_EQ(line->fIsActiveRegex, "^L");
    // For a column starting with a sign, the text is kept and the start is 0. The sign makes it
    // relative, so there is no absolute column to store.
    EXPECT_EQ(line->fFields.GetItem(0)->fCol, "+1");
    EXPECT_EQ(line->fFields.GetItem(0)->fOriginalStart, 0);
    EXPECT_TRUE(line->fFields.GetItem(0)->fExcludeZone);
    EXPECT_EQ(line->fFields.GetItem(1)->fCol, "-1");
    EXPECT_TRUE(d.lignes->NeedsAtLeastOneValidZone);

    // A clone keeps the copied field (changed in place) and adds its own.
    TImpZone *line2 = imp.Zones.GetItem(2);
    // From here on the checks compare the clone with its source. The source's first field was
    // checked above with a start of 0 after the whole file had been loaded, so changing the
    // clone's copy to 5 has not touched the original.
    EXPECT_TRUE(line2->fIsClone);
    EXPECT_EQ(line2->fname, "Line2");
    EXPECT_EQ(line2->fLevel, d.lignes);
    EXPECT_EQ(line2->fParent, head);
    // Two fields copied from the source plus "extra", which the clone declares itself. New fields
    // go after the copied ones, so the copied indexes stay valid.
    ASSERT_EQ(line2->fFields.Count(), 3);
    EXPECT_EQ(line2->fFields.GetItem(0)->fOriginalStart, 5);
    EXPECT_EQ(line2->fFields.GetItem(2)->name(), "extra");
    ASSERT_EQ(line2->fNewrecConditions.Count(), 2);
    // The copied condition must follow the copied field. Had it kept the source's pointer, the
    // clone would decide on new records from the values of another zone.
    EXPECT_EQ(line2->fNewrecConditions.GetItem(0)->fField, line2->fFields.GetItem(0));
    EXPECT_EQ(line2->fNewrecConditions.GetItem(1)->fType, nrctAlways);

    TImpZone *unnamed = imp.Zones.GetItem(3);
    // A zone without a name attribute is stored under this label. A later unnamed zone gets the
    // same label without a "redeclared" error, so the label doesn't identify a zone.
    EXPECT_EQ(unnamed->fname, "*noname*");
    EXPECT_EQ(unnamed->fFields.Count(), 6);
    // Head has two helpers on its first field, whereas this zone has the same number of fields and
    // none there. Fields can thus be taken over without their helpers.
    EXPECT_EQ(unnamed->fFields.GetItem(0)->fHelpers.Count(), 0);

    TImpZone *codes = imp.Zones.GetItem(4);
    EXPECT_EQ(codes->fZoneType, ztTable);
    EXPECT_EQ(codes->fPass, 1);
    EXPECT_FALSE(codes->fHasStorableFields);
    // Fields of a table zone are not among those declared by the caller: the load makes their
    // definitions from the type given in the filter. Their name is the lower-case zone name, a dot
    // and the field name, so they can't collide with a declared field such as "code". They belong
    // to no level, hence the null pointer below.
    EXPECT_EQ(codes->fFields.GetItem(0)->name(), "codes.code");
    EXPECT_EQ(codes->fFields.GetItem(0)->fFieldDef->fMaxLength, 12);
    EXPECT_EQ(codes->fFields.GetItem(0)->fFieldDef->flevel, nullptr);
    EXPECT_EQ(codes->fFields.GetItem(1)->fFieldDef->ftype, iftFloat);
    ASSERT_NE(codes->fImpTable, nullptr);
    ASSERT_EQ(imp.Tables.Count(), 1);
    // Found with the name in capitals, so tables, like options, are searched without regard to
    // case. The result is the very table that the zone holds.
    EXPECT_EQ(imp.Tables.FindTableByName("CODES"), codes->fImpTable);
    ASSERT_EQ(codes->fImpTable->vt->columnCount(), 2);
    // Column names carry no zone prefix, unlike the field names above. Anything that matches a
    // field to its column has to allow for that.
    EXPECT_EQ(codes->fImpTable->vt->column(0).name, "code");
    EXPECT_EQ(codes->fImpTable->vt->column(1).type, iftFloat);

    TImpZone *loop = imp.Zones.GetItem(5);
    EXPECT_EQ(loop->fZoneType, ztTableLoop);
    // The loop refers to the table's zone rather than to the table itself. Its key and its fields
    // are then pointers to fields of that zone, while the parent key stays a name.
    EXPECT_EQ(loop->fTableLoopTable, codes);
    EXPECT_EQ(loop->fTableLoopParentKey, "code");
    EXPECT_EQ(loop->fTableLoopKey, codes->fFields.GetItem(0));
    EXPECT_EQ(loop->fFields.GetItem(0)->fTableField, codes->fFields.GetItem(1));
    // The table zone itself has no storable fields, but the loop over it does: its fields are
    // declared ones, and each takes its value from a field of the table.
    EXPECT_TRUE(loop->fHasStorableFields);

    TImpZone *sw = imp.Zones.GetItem(6);
    EXPECT_EQ(sw->fZoneType, ztSheetSwitch);
    // The none level is a real level object, so the pointer isn't null. Zones on it must state a
    // type; leaving it out is one of the broken filters.
    EXPECT_EQ(sw->fLevel, imp.LevelNone());
    EXPECT_FALSE(sw->fHasStorableFields);
    EXPECT_EQ(sw->fNewrecConditions.GetItem(0)->fregex, "^=== ");

    // Loading the same filter again stops at its first named zone.
    EXPECT_EQ(loadMessage(imp, kest::test::fixturePath("importengine/statement.lekestrightsfilter")),
              "Zone Head redeclared");
}

// The root here isn't called filter-file, and the load accepts it. The values checked are those an
// importer has when no filter element was read: a header limit of 20, the fileread engine and the
// Excel type.
TEST(FilterLoader, AnEmptyDocumentLoadsNothing)
{
    FilterFiles files;
    Declared d;
    d.imp.LoadFilter(files.write("<root/>"));
    EXPECT_EQ(d.imp.Zones.Count(), 0);
    EXPECT_EQ(d.imp.Options.Count(), 0);
    EXPECT_EQ(d.imp.MaxHeader, 20);
    EXPECT_EQ(d.imp.Engine, eeFileRead);
    EXPECT_EQ(d.imp.FileType, ftExcel);
}

// Each case writes its text as the attributes of one filter element and checks the settings that
// come out, including what an absent or unknown attribute leaves behind.
TEST(FilterLoader, FileSettings)
{
    struct Case {
        // Raw attribute text, placed into the element as it stands, so its quotes have to be
        // escaped here and its attributes have to be valid XML.
        const char *filter;
        // The default depends on the file type: csv keeps fileread, while fix without an engine
        // gets memorymap. Engine names ignore case. "memorymap.ansi" is not a known name and
        // leaves the csv default, and an unknown workbook engine ends as eeCx.
        impEngine engine;
        // The part of the engine name after the dot selects the encoding, but only for
        // combinations the loader knows. ".cp1252" and ".unicode" work with fileread; ".latin1"
        // leaves UTF8 and raises no error.
        const char *encoding;
        // A dollar sign followed by a decimal number gives a character code: "$59" is ';' and
        // "$09" is a tab. "$3B" is not decimal, so the ordinary rule applies and the first
        // character, '$', is taken. That rule also turns ";," into ';'. The words "tab" and "\t"
        // both mean a tab, and "auto" leaves a null character.
        QChar delim;
        // Empty in all of these cases, even for "auto". The large filter in the first test is the
        // one that fills the candidate list.
        const char *candidates;
        // Three states to keep apart: a csv filter that doesn't mention strsep gets a double
        // quote, an empty strsep gives character 255, and the other file types leave it null.
        QChar strsep;
    };
    const Case cases[] = {
        {"type=\"csv\" delim=\"$59\"", eeFileRead, "UTF8", ';', "", '"'},
        {"type=\"csv\" delim=\"$3B\"", eeFileRead, "UTF8", '$', "", '"'},
        {"type=\"csv\" delim=\"$09\" strsep=\"\"", eeFileRead, "UTF8", '\t', "", QChar(255)},
        {"type=\"csv\" delim=\"auto\"", eeFileRead, "UTF8", QChar(0), "", '"'},
        {"type=\"csv\" delim=\"tab\"", eeFileRead, "UTF8", '\t', "", '"'},
        {"type=\"csv\" delim=\"\\t\"", eeFileRead, "UTF8", '\t', "", '"'},
        {"type=\"csv\" delim=\";,\" engine=\"FileRead.cp1252\"", eeFileRead, "CP1252", ';', "", '"'},
        {"type=\"csv\" delim=\";\" engine=\"fileread.latin1\"", eeFileRead, "UTF8", ';', "", '"'},
        {"type=\"csv\" delim=\";\" engine=\"fileread.unicode\"", eeFileRead, "UNICODE", ';', "", '"'},
        {"type=\"csv\" delim=\";\" engine=\"memorymap.ansi\"", eeFileRead, "UTF8", ';', "", '"'},
        {"type=\"csv\" delim=\";\" engine=\"memorymap\"", eeMemoryMap, "UTF8", ';', "", '"'},
        {"type=\"fix\" engine=\"stream.ansi\"", eeStreamReader, "ANSI", QChar(0), "", QChar(0)},
        {"type=\"fix\"", eeMemoryMap, "UTF8", QChar(0), "", QChar(0)},
        {"type=\"xls\" engine=\"auto\"", eeAuto, "UTF8", QChar(0), "", QChar(0)},
        {"type=\"xls\" engine=\"XLSRW\"", eeXlsRW, "UTF8", QChar(0), "", QChar(0)},
        {"type=\"xls\" engine=\"other\"", eeCx, "UTF8", QChar(0), "", QChar(0)},
    };
    FilterFiles files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        // A new importer for each case, because settings made by one load would otherwise still be
        // there for the next and hide a value that wasn't set.
        Declared d;
        d.imp.LoadFilter(files.filter(QStringLiteral("<filter %1/>").arg(QString::fromUtf8(c.filter))));
        EXPECT_EQ(d.imp.Engine, c.engine);
        EXPECT_EQ(d.imp.Encoding, QString::fromUtf8(c.encoding));
        EXPECT_EQ(d.imp.csvDelim, c.delim);
        EXPECT_EQ(d.imp.PossibleDelim, QString::fromUtf8(c.candidates));
        EXPECT_EQ(d.imp.strsep, c.strsep);
    }

    // Passes: maxpasses without a mode is not read; mode none needs none.
    Declared p1;
    // The value 3 is ignored without an error, and the count stays at 1.
    p1.imp.LoadFilter(files.filter("<filter type=\"fix\" maxpasses=\"3\"/>"));
    EXPECT_EQ(p1.imp.MaxPasses, 1);
    Declared p2;
    p2.imp.LoadFilter(files.filter("<filter type=\"fix\" multipassmode=\"None\"/>"));
    EXPECT_EQ(p2.imp.MultiPassMode, impmNone);

    // reconcile and removenulls need the fileread engine, which csv keeps by default.
    Declared r;
    QStringList log;
    // Flattens each call into one string, so a single comparison covers the text, the debug flag
    // and the indent. A false flag prints as 0, which makes "|0|0" an ordinary message with no
    // indent.
    r.imp.OnLog = [&](TImporter *, const QString &m, bool debug, int indent) {
        log << QStringLiteral("%1|%2|%3").arg(m).arg(debug).arg(indent);
    };
    r.imp.LoadFilter(files.filter("<filter type=\"csv\" delim=\";\" reconcile=\"1\" removenulls=\"1\"/>"));
    EXPECT_TRUE(r.imp.ReconcileLines);
    EXPECT_TRUE(r.imp.RemoveNulls);
    // Comparing the whole list also proves that reconcile gives no warning of its own. The two
    // leading spaces are part of the message.
    EXPECT_EQ(log, QStringList{"  WARNING: removenulls might not work as expected|0|0"});
}

// Checks how the text of a col attribute becomes a start and a length. The original text is kept
// too, since forms that give no start at load have to be worked out from it later.
TEST(FilterLoader, ColumnReferences)
{
    struct Case { const char *col; int start; int length; };
    // Letters count in base 26 with A as 1: "ab" is 1 * 26 + 2 = 28 and "ZZ" is 26 * 26 + 26 =
    // 702, while three letters give 0. A range counts both ends, so "10-14" has length 14 - 10 + 1
    // = 5, and "10,4" gives the length itself. An open "10-" or "10," has length 0. Signed, empty
    // and unreadable texts give start 0 and no error.
    const Case cases[] = {
        {"C", 3, 0},   {"ab", 28, 0},   {"ZZ", 702, 0}, {"AAA", 0, 0}, {"7", 7, 0},   {"10-14", 10, 5},
        {"10-", 10, 0}, {"10,4", 10, 4}, {"10,", 10, 0}, {"-2", 0, 0},  {"+2", 0, 0},  {"qty+1", -2, 0},
        {"2|5~7", -3, 0}, {"", 0, 0},   {"x1", 0, 0},
    };
    FilterFiles files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.col);
        Declared d;
        // The zone gets a range of its own, "5-9", whose start must come out as 5 whatever the
        // field holds. Zone and field columns are thus shown not to disturb each other.
        d.imp.LoadFilter(files.filter(zoneWith(QStringLiteral("<field name=\"title\" col=\"%1\"/>")
                                                   .arg(QString::fromUtf8(c.col)),
                                               QStringLiteral("<condition type=\"always\"/>"),
                                               QStringLiteral("col=\"5-9\""))));
        TImpZone *z = d.imp.Zones.GetItem(0);
        EXPECT_EQ(z->fStart, 5);
        EXPECT_EQ(z->fFields.GetItem(0)->fCol, QString::fromUtf8(c.col));
        EXPECT_EQ(z->fFields.GetItem(0)->fOriginalStart, c.start);
        EXPECT_EQ(z->fFields.GetItem(0)->fLength, c.length);
    }
}

// Covers the attributes whose effect depends on other attributes or on the order in which they are
// read. Each of the six fields carries one such combination.
TEST(FilterLoader, FieldAttributesAndShortChecks)
{
    FilterFiles files;
    Declared d;
    d.imp.LoadFilter(files.filter(zoneWith(
        "<field name=\"title\" col=\"1\" ignoreif=\"!^X\" onfailmessage=\"m %s\"/>"
        "<field name=\"code\" col=\"2\" fatalifnot=\"^C\" onfailmessage=\"bad %s\" isactivecol=\"\" isactiveregex=\"x\"/>"
        "<field name=\"qty\" col=\"3\" defaultvalue=\"12\" acceptif=\"^\\d+$\" checktype=\"Regex\" onfail=\"empty\"/>"
        "<field name=\"when\" col=\"4\" forcedvalue=\"20240229\" readasstring=\"0\"/>"
        "<field name=\"paid\" col=\"5\" readasstring=\"1\" defaultvalue=\"oui\" fillbeforeheadersfound=\"1\" "
        "allowemptypkey=\"yes\" keytype=\"fallback\"/>"
        "<field name=\"amount\" col=\"6\" forcedvalue=\"NULL\" checktype=\"change\" onfail=\"abortfile\"/>")));
    TImpZone *z = d.imp.Zones.GetItem(0);
    TImpZoneField *title = z->fFields.GetItem(0);
    // The leading '!' is a prefix of the notation and not part of the pattern, so it is removed
    // before the pattern is stored. A "/i/" prefix is removed in the same way, as the messages for
    // broken patterns show.
    EXPECT_EQ(title->fCheckRegex, "^X");
    EXPECT_EQ(title->fOnFail, faIgnoreRec);
    EXPECT_TRUE(title->fOnFailMessage.isEmpty()) << "onfailmessage is read with checktype or the fatal forms only";
    TImpZoneField *code = z->fFields.GetItem(1);
    EXPECT_EQ(code->fCheckRegex, "^C");
    EXPECT_EQ(code->fOnFailMessage, "bad %s");
    // An empty isactivecol is accepted as long as a regex comes with it, and the start is then 0.
    // The same attribute without a regex stops the load.
    EXPECT_EQ(code->fIsActiveRegex, "x");
    EXPECT_EQ(code->fIsActiveStart, 0);
    TImpZoneField *qty = z->fFields.GetItem(2);
    EXPECT_EQ(qty->defaultvalue, ImpVariant(12)) << "converted: acceptif sets read-as-text afterwards";
    EXPECT_EQ(qty->fCheckType, ctRegex) << "Regex with a capital sets nothing, acceptif does";
    // The filter also says onfail="empty", yet the record is ignored: acceptif sets its own
    // action, and that is the one that remains.
    EXPECT_EQ(qty->fOnFail, faIgnoreRec);
    TImpZoneField *when = z->fFields.GetItem(3);
    // Dates without separators are accepted. The day exists because 2024 is a leap year; the
    // broken filters use 2023-02-29 to get the opposite result. With readasstring="0" the value
    // becomes a date instead of staying text.
    EXPECT_EQ(when->forcedvalue.toDate(), QDate(2024, 2, 29));
    TImpZoneField *paid = z->fFields.GetItem(4);
    EXPECT_EQ(paid->defaultvalue, ImpVariant("oui")) << "kept as text when read as text";
    EXPECT_TRUE(paid->FillBeforeHeadersFound);
    // "yes" does not switch the flag on. The switches in this filter that do take effect are
    // written as "1".
    EXPECT_FALSE(paid->AllowEmptyPKey);
    EXPECT_EQ(paid->KeyType, ktFallback);
    TImpZoneField *amount = z->fFields.GetItem(5);
    // The word NULL forces a null value, not the text. It is also recognised on a float field,
    // where converting the word as a number would fail.
    EXPECT_TRUE(amount->forcedvalue.isNull());
    EXPECT_EQ(amount->fCheckType, ctChange);
    EXPECT_EQ(amount->fOnFail, faAbortFile);
}

// Puts helpers of many kinds on three fields and checks what each one stores, then how they decide
// whether the field is read as text.
TEST(FilterLoader, HelpersOfEveryKind)
{
    FilterFiles files;
    Declared d;
    d.imp.LoadFilter(files.filter(
        "<lookups><lookup name=\"L\" valuetype=\"integer\"><entry key=\"a\" value=\"1\"/></lookup></lookups>"
        + zoneWith("<field name=\"title\" col=\"1\">"
                   "<helper type=\"regex\" when=\"afterheaderread\" find=\"(\\d+)\" replace=\"windows_date\"/>"
                   "<helper type=\"regexeval\" when=\"afterread\" find=\"x\" replace=\"*\"/>"
                   "<helper type=\"regexelse\" when=\"beforepost\" find=\"x\" replace=\"y\" else=\"$1\"/>"
                   "<helper type=\"lookup\" when=\"afterread\" lookup=\"L\"/>"
                   "<helper type=\"rpad\" when=\"afterread\" fill=\"*\" length=\"3\"/>"
                   "<helper type=\"concat\" when=\"afterread\" addfield=\"TITLE\"/>"
                   "<helper type=\"log\" when=\"beforecheckactive\" prefix=\"p:\"/>"
                   "<helper type=\"log\" when=\"afterread\"/>"
                   "<helper type=\"tablelookup\" when=\"afterread\" table=\"T\" key=\"k\" value=\"v\"/>"
                   "<helper type=\"split\" when=\"afterread\" splitchars=\"$09\" count=\"two\"/>"
                   "</field>"
                   "<field name=\"amount\" col=\"2\"><helper type=\"round2\" when=\"beforepost\"/>"
                   "<helper type=\"round8\" when=\"userdefined\"/><helper type=\"uppercase\" when=\"afterread\"/>"
                   "<helper type=\"lowercase\" when=\"afterread\"/><helper type=\"eval\" when=\"afterread\"/></field>"
                   "<field name=\"qty\" col=\"3\"><helper type=\"round2\" when=\"afterread\"/></field>")));
    TImpZone *z = d.imp.Zones.GetItem(0);
    const TImpHelperList &h = z->fFields.GetItem(0)->fHelpers;
    ASSERT_EQ(h.Count(), 10);
    // Written in the order of the helpers in the filter. That order has to be kept, and the two
    // log entries in a row stand for one helper with a prefix and one without.
    const impHelpersType types[] = {htRegex, htRegexEval, htRegexElse, htLookup, htRightPad,
                                    htConcat, htLog, htLog, htTableLookup, htSplit};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(h.GetItem(i)->fType, types[i]) << i;
    EXPECT_EQ(h.GetItem(0)->fWhen, hwAfterHeaderRead);
    // The replacement is stored as the plain word. Loading gives it no special treatment and
    // raises no error.
    EXPECT_EQ(h.GetItem(0)->fReplace, "windows_date");
    EXPECT_EQ(h.GetItem(2)->fReplaceElse, "$1");
    EXPECT_EQ(h.GetItem(3)->fLookup, d.imp.LookupTables.GetItem(0));
    EXPECT_EQ(h.GetItem(4)->fPadChar, QLatin1Char('*'));
    // The name is written in capitals and still found. It also shows that a field is already in
    // its zone when its helpers are read, otherwise it could not refer to itself.
    EXPECT_EQ(h.GetItem(5)->fSecondZoneField, z->fFields.GetItem(0)) << "a field may concat itself";
    EXPECT_EQ(h.GetItem(6)->fWhen, hwBeforeCheckActive);
    EXPECT_EQ(h.GetItem(6)->fLogPrefix, "p:");
    EXPECT_EQ(h.GetItem(7)->fLogPrefix, "");
    // The filter defines no table T, and still it loads. A tablelookup helper keeps three names
    // without resolving them, unlike a lookup helper, whose table must already exist.
    EXPECT_EQ(h.GetItem(8)->fTable, "T");
    EXPECT_EQ(h.GetItem(8)->fKeyField, "k");
    EXPECT_EQ(h.GetItem(8)->fValueField, "v");
    // Stored exactly as written. The "$09" notation is decoded at load for the delim attribute of
    // a file but not here, so whoever uses this text has to decode it.
    EXPECT_EQ(h.GetItem(9)->fSplitChars, "$09");
    EXPECT_EQ(h.GetItem(9)->fSplitCount, "two");
    EXPECT_EQ(z->fFields.GetItem(1)->fHelpers.GetItem(1)->fWhen, hwUserDefined);
    // The amount field mixes round2 with helpers of other kinds and becomes text. The qty field
    // has round2 alone and keeps its type, so the switch comes from the other helpers.
    EXPECT_TRUE(z->fFields.GetItem(1)->ReadAsString);
    EXPECT_FALSE(z->fFields.GetItem(2)->ReadAsString) << "round2 keeps the field's own type";
}

// Loading stops at the first fault, so a case must be correct up to the point it tests. That is
// why the tableloop cases first define a whole table zone: the loader then gets as far as the
// missing table, parent key, key or field, one step further with each case.
TEST(FilterLoader, BrokenFiltersStopWithTheirMessage)
{
    // The name appears in failure output, the content goes inside the root element, and the
    // message is the full expected text. Messages are compared as they are, spelling included, so
    // correcting a loader message means changing it here too.
    struct Case { const char *name; QString content; const char *message; };
    // A QString, so that cases can append to it with the plus operator, and so that the
    // file-script case can cut its closing tag.
    const QString zone = QString::fromUtf8(kZone);
    // Cases called "exact" show where case matters: "String" is no lookup value type and "Always"
    // no condition type. Option types, transformer actions, file types and table field types are
    // lowered first, which is why their messages quote "money", "drop", "txt" and "text". Zone
    // names ignore case when checked for duplicates, but the name in clone must match exactly.
    const Case cases[] = {
        // lookups
        {"lookup without name", "<lookups><lookup valuetype=\"string\"/></lookups>",
         "Chaque lookup doit avoir un \"name\""},
        {"lookup without valuetype", "<lookups><lookup name=\"L\"/></lookups>",
         "Le lookup \"L\" n'a pas de \"valuetype\""},
        {"lookup valuetype is exact", "<lookups><lookup name=\"L\" valuetype=\"String\"/></lookups>",
         "valuetype \"String\" inconnue pour le lookup L"},
        {"entry without key", "<lookups><lookup name=\"L\" valuetype=\"string\"><entry value=\"v\"/></lookup></lookups>",
         "Lookup L : une entrée n'a pas de \"key\""},
        {"entry without value", "<lookups><lookup name=\"L\" valuetype=\"string\"><entry key=\"k\"/></lookup></lookups>",
         "Lookup L : l'entrée de clé k n'a pas de \"value\""},
        {"integer entry", "<lookups><lookup name=\"L\" valuetype=\"integer\"><entry key=\"k\" value=\"12a\"/></lookup></lookups>",
         "Lookup L : problème de valeur : '12a' n'est pas une valeur entière correcte (clé k)"},
        {"date entry", "<lookups><lookup name=\"L\" valuetype=\"date\"><entry key=\"k\" value=\"2024-02-30\"/></lookup></lookups>",
         "Lookup L : problème de valeur : Argument incorrect pour le codage de la date (clé k)"},
        // sub-zones
        {"subzone without name", "<subzones><subzone col=\"1\" regex=\"x\" skipline=\"0\"/></subzones>",
         "Chaque subzone doit avoir un \"name\""},
        {"subzone without col", "<subzones><subzone name=\"S\" regex=\"x\" skipline=\"0\"/></subzones>",
         "La subzone S doit avoir un \"col\""},
        {"subzone without regex", "<subzones><subzone name=\"S\" col=\"1\" skipline=\"0\"/></subzones>",
         "La subzone S doit avoir une \"regex\""},
        {"subzone without skipline", "<subzones><subzone name=\"S\" col=\"1\" regex=\"x\"/></subzones>",
         "Vous devez préciser \"skipline=1 ou 0\" pou la subzone S"},
        {"subzone regex", "<subzones><subzone name=\"S\" col=\"1\" regex=\"![a\" skipline=\"0\"/></subzones>",
         "Expression régulière incorrecte pour la subzone S (regex) : \"[a\" : missing terminating ] for character class"},
        // options
        {"option without name", "<option type=\"string\"/>", "Chaque option doit avoir un \"name\""},
        {"option without type", "<option name=\"O\"/>", "Chaque option doit avoir un \"type\""},
        {"option of unknown type", "<option name=\"O\" type=\"Money\"/>", "type \"money\" inconnue pour l'option O"},
        {"option integer default", "<option name=\"O\" type=\"integer\" defaultvalue=\"1.5\"/>",
         "'1.5' n'est pas une valeur entière correcte"},
        // transformers
        {"transformer without section", "<transformer find=\"x\" action=\"skipline\"/>",
         "Chaque transformer doit avoir une \"section\""},
        {"transformer section", "<transformer section=\"foot\" find=\"x\" action=\"skipline\"/>",
         "La section d'un transformer doit être HEADER, BODY ou HEADER+BODY"},
        {"transformer without find", "<transformer section=\"h\" action=\"skipline\"/>",
         "Le transformer doit avoir un \"find\""},
        {"transformer action", "<transformer section=\"b\" find=\"x\" action=\"Drop\"/>",
         "Transformer : Action inconnue : drop"},
        {"transformer without effect", "<transformer section=\"hb\" find=\"x\"/>",
         "Le transformer doit avoir un \"replace\" ou un \"replaceall\" ou une \"action\""},
        {"transformer pattern", "<transformer section=\"both\" find=\"/i/(x\" replaceall=\"y\"/>",
         "Expression régulière incorrecte pour un transformer (find) : \"(x\" : missing closing parenthesis"},
        // file settings
        {"filter without type", "<filter delim=\";\"/>", "Type de fichier non défini : <filter type=\"???\">"},
        {"filter of unknown type", "<filter type=\"TXT\"/>", "Type de fichier inconnu : txt"},
        {"csv without delim", "<filter type=\"csv\"/>", "Pas de délimiteur indiqué pour un import CSV"},
        {"csv with an empty delim", "<filter type=\"csv\" delim=\"\"/>",
         "Le délimiteur indiqué pour un import CSV est vide"},
        {"multipass mode", "<filter type=\"fix\" multipassmode=\"sheet\"/>",
         "Unknown MultiPassMode (valid are: None, File, Tab)"},
        {"multipass without maxpasses", "<filter type=\"fix\" multipassmode=\"file\"/>",
         "MultiPass: MaxPasses option is missing"},
        {"reconcile of workbooks", "<filter type=\"xls\" reconcile=\"0\"/>",
         "reconcile ne fonctionne qu'avec le moteur \"fileread\""},
        {"removenulls with memorymap", "<filter type=\"fix\" removenulls=\"1\"/>",
         "removenulls ne fonctionne qu'avec le moteur \"fileread\""},
        {"transformers of workbooks", "<transformer section=\"b\" find=\"x\" action=\"skipline\"/><filter type=\"xls\"/>",
         "Les transformers ne sont pas admis pour les formats Excel"},
        // zones
        {"zone names ignore case", zone + "<zones><zone name=\"z\" level=\"droits\"/></zones>", "Zone z redeclared"},
        {"zone with an empty name", "<zones><zone name=\"\" level=\"droits\"/></zones>", "Zone  redeclared"},
        {"clone of a later zone", "<zones><zone name=\"A\" clone=\"B\"/><zone name=\"B\" level=\"droits\"/></zones>",
         "Zone A : clone=B : zone inconnue"},
        {"clone is exact", zone + "<zones><zone name=\"A\" clone=\"z\"/></zones>", "Zone A : clone=z : zone inconnue"},
        {"clonenohelper", "<zones><zone name=\"A\" clonenohelper=\"B\"/></zones>",
         "Zone A : clonenohelper=B : zone inconnue"},
        {"unknown level", "<zones><zone name=\"A\" level=\"Droits\"/></zones>",
         "Niveau incorrect pour la zone A : Droits"},
        {"zone without level", "<zones><zone name=\"A\"/></zones>", "Zone sans attribut \"level\" : A"},
        {"level none needs a type", "<zones><zone name=\"A\" level=\"none\"/></zones>",
         "Manque le \"type\" pour la zone 0 A"},
        {"zone type is exact", "<zones><zone name=\"A\" level=\"none\" type=\"Table\"/></zones>",
         "Type de zone \"Table\" inconnu, zone A"},
        {"zone col +", "<zones><zone name=\"A\" level=\"droits\" col=\"+1\"/></zones>",
         "Une zone ne peut pas avoir un \"col\" commençant par \"+\" (zone A)"},
        {"zone col -", "<zones><zone name=\"A\" level=\"droits\" col=\"-1\"/></zones>",
         "\"col\" ne peut pas commencer par un tiret \"-\", zone A"},
        {"zone col auto", "<zones><zone name=\"A\" level=\"droits\" col=\"auto\"/></zones>",
         "\"ghregex\" obligatoire pour col=\"auto\", zone A"},
        {"zone pass", "<zones><zone name=\"A\" level=\"droits\" pass=\"first\"/></zones>",
         "zone A : invalid pass \"first\""},
        {"tableloop without table", "<zones><zone name=\"A\" level=\"droits\" type=\"tableloop\"/></zones>",
         "Il manque table=\"\" pour la zone A (de type tableloop)"},
        {"tableloop of a data zone", zone + "<zones><zone name=\"A\" level=\"droits\" type=\"tableloop\" table=\"Z\"/></zones>",
         "table=\"Z\" inconnue pour la zone A (de type tableloop)"},
        {"tableloop without parentkey",
         "<zones><zone name=\"T\" level=\"none\" type=\"table\"><field name=\"k\" col=\"1\" type=\"str\"/>"
         "<newrec><condition type=\"always\"/></newrec></zone>"
         "<zone name=\"A\" level=\"droits\" type=\"tableloop\" table=\"T\"/></zones>",
         "Il manque parentkey=\"\" pour la zone A (de type tableloop)"},
        {"tableloop without key",
         "<zones><zone name=\"T\" level=\"none\" type=\"table\"><field name=\"k\" col=\"1\" type=\"str\"/>"
         "<newrec><condition type=\"always\"/></newrec></zone>"
         "<zone name=\"A\" level=\"droits\" type=\"tableloop\" table=\"T\" parentkey=\"code\"/></zones>",
         "Il manque key=\"\" pour la zone A (de type tableloop)"},
        {"tableloop key is lower case",
         "<zones><zone name=\"T\" level=\"none\" type=\"table\"><field name=\"k\" col=\"1\" type=\"str\"/>"
         "<newrec><condition type=\"always\"/></newrec></zone>"
         "<zone name=\"A\" level=\"droits\" type=\"tableloop\" table=\"T\" parentkey=\"code\" key=\"K\"/></zones>",
         "key=\"K\" inconnue pour la zone A (de type tableloop)"},
        {"tableloop field without tablefield",
         "<zones><zone name=\"T\" level=\"none\" type=\"table\"><field name=\"k\" col=\"1\" type=\"str\"/>"
         "<newrec><condition type=\"always\"/></newrec></zone>"
         "<zone name=\"A\" level=\"droits\" type=\"tableloop\" table=\"T\" parentkey=\"code\" key=\"k\">"
         "<field name=\"Title\"/></zone></zones>",
         "Il manque tablefield=\"\" pour le champ title / zone A (de type tableloop)"},
        {"tableloop unknown tablefield",
         "<zones><zone name=\"T\" level=\"none\" type=\"table\"><field name=\"k\" col=\"1\" type=\"str\"/>"
         "<newrec><condition type=\"always\"/></newrec></zone>"
         "<zone name=\"A\" level=\"droits\" type=\"tableloop\" table=\"T\" parentkey=\"code\" key=\"k\">"
         "<field name=\"title\" tablefield=\"K\"/></zone></zones>",
         "tablefield=\"K\" inconnue pour la zone A (de type tableloop)"},
        {"unknown subzone", "<zones><zone name=\"A\" level=\"droits\" subzone=\"S\"/></zones>",
         "zone A : subzone S inconnue"},
        {"zone isactivecol auto", "<zones><zone name=\"A\" level=\"droits\" isactivecol=\"auto\" isactiveregex=\"x\"/></zones>",
         "IsActiveCol ne peut pas être \"auto\", zone A"},
        {"zone isactivecol +", "<zones><zone name=\"A\" level=\"droits\" isactivecol=\"+1\" isactiveregex=\"x\"/></zones>",
         "IsActiveCol ne peut pas commencer par un \"+\", zone A"},
        {"zone isactivecol ,", "<zones><zone name=\"A\" level=\"droits\" isactivecol=\",1\" isactiveregex=\"x\"/></zones>",
         "\"col\" ne peut pas commencer par une virgule, zone A"},
        {"zone isactivecol -", "<zones><zone name=\"A\" level=\"droits\" isactivecol=\"-1\" isactiveregex=\"x\"/></zones>",
         "\"isactivecol\" ne peut pas commencer par un tiret \"-\", zone A"},
        {"zone isactivecol needs a regex", "<zones><zone name=\"A\" level=\"droits\" isactivecol=\"\"/></zones>",
         "Il manque isactiveregex=\"\" pour la zone A"},
        {"unknown parent", "<zones><zone name=\"A\" level=\"droits\" parent=\"B\"/></zones>",
         "parent non trouvée pour la zone A"},
        {"zone as its own parent", "<zones><zone name=\"A\" level=\"droits\" parent=\"A\"/></zones>",
         "La zone A ne peut pas avoir pour parent A : une zone ne peut dépendre ni d'elle-même ni d'une de ses zones filles"},
        {"zone without newrec", "<zones><zone name=\"A\" level=\"droits\"><field name=\"title\" col=\"1\"/></zone></zones>",
         "Il manque une newrec condition pour la zone A"},
        {"unnamed zone", "<zones><zone level=\"droits\"><newrec><condition type=\"always\"/></newrec></zone></zones>",
         "Il manque une newrec condition pour la zone *noname*"},
        {"zone header pattern", "<zones><zone name=\"A\" level=\"droits\" ghregex=\"a)\"/></zones>",
         "Expression régulière incorrecte pour la zone A (ghregex) : \"a)\" : unmatched closing parenthesis"},
        // fields
        {"field without name", zoneWith("<field col=\"1\"/>"), "Champ sans nom dans la zone Z"},
        {"field redeclared", zoneWith("<field name=\"title\" col=\"1\"/><field name=\"Title\" col=\"2\"/>"),
         "Zone Z : champ Title redéclaré"},
        {"unknown field", zoneWith("<field name=\"Nothing\" col=\"1\"/>"), "Champ nothing inconnu (zone Z)"},
        {"field of another level", zoneWith("<field name=\"detail\" col=\"1\"/>"),
         "Niveau incorrect pour le champ detail dans la zone Z"},
        {"field without col", zoneWith("<field name=\"title\"/>"), "Il manque \"col=...\" zone Z, champ title"},
        {"field col auto", zoneWith("<field name=\"title\" col=\"auto\"/>"),
         "\"ghregex\" obligatoire pour col=\"auto\", zone Z.title"},
        {"field col -", zoneWith("<field name=\"title\" col=\"-\"/>"),
         "\"col\" commençant par \"-\" doit être suivi d'un nombre, champ Z.title"},
        {"field col +", zoneWith("<field name=\"title\" col=\"+\"/>"),
         "\"col\" commençant par \"+\" doit être suivi d'un nombre, champ Z.title"},
        {"field col ,", zoneWith("<field name=\"title\" col=\",4\"/>"),
         "\"col\" ne peut pas commencer par une virgule, champ Z.title"},
        {"field subzone", zoneWith("<field name=\"title\" col=\"1\" subzone=\"S\"/>"),
         "zone Z, champ title : subzone S inconnue"},
        {"field isactivecol auto", zoneWith("<field name=\"title\" col=\"1\" isactivecol=\"auto\" isactiveregex=\"x\"/>"),
         "\"ghregex\" obligatoire pour isactivecol=\"auto\", zone Z, champ title"},
        {"field isactivecol +", zoneWith("<field name=\"title\" col=\"1\" isactivecol=\"+1\" isactiveregex=\"x\"/>"),
         "IsActiveCol ne peut pas commencer par un \"+\", champ Z.title"},
        {"field isactivecol ,", zoneWith("<field name=\"title\" col=\"1\" isactivecol=\",1\" isactiveregex=\"x\"/>"),
         "\"isactivecol\" ne peut pas commencer par une virgule, champ Z.title"},
        {"field isactivecol -", zoneWith("<field name=\"title\" col=\"1\" isactivecol=\"-1\" isactiveregex=\"x\"/>"),
         "\"isactivecol\" ne peut pas commencer par un tiret \"-\", champ Z.title"},
        {"field isactivecol needs a regex", zoneWith("<field name=\"title\" col=\"1\" isactivecol=\"\"/>"),
         "Il manque isactiveregex=\"\", champ Z.title"},
        {"keepcrlf without reconcile", zoneWith("<field name=\"title\" col=\"1\" keepcrlf=\"1\"/>"),
         "keepcrlf is only valid when reconcile=\"1\" : Z.title"},
        {"keytype is exact", zoneWith("<field name=\"title\" col=\"1\" keytype=\"Primary\"/>"),
         "Invalid KeyType \"Primary\" (valid are \"primary\", \"unique\" and \"fallback\") : Z.title"},
        {"codetype without keytype", zoneWith("<field name=\"title\" col=\"1\" codetype=\"ISWC\"/>"),
         "codetype \"ISWC\" indicated without KeyType : Z.title"},
        {"regex check without pattern", zoneWith("<field name=\"title\" col=\"1\" checktype=\"regex\" onfail=\"null\"/>"),
         "Il manque \"checkregex\" pour le champ Z.title"},
        {"any checktype needs onfail", zoneWith("<field name=\"title\" col=\"1\" checktype=\"Regex\"/>"),
         "Il manque l'action OnFail champ Z.title"},
        {"onfail is exact", zoneWith("<field name=\"title\" col=\"1\" checktype=\"change\" onfail=\"IgnoreRec\"/>"),
         "OnFail : action iconnue IgnoreRec, champ Z.title"},
        {"field default integer", zoneWith("<field name=\"qty\" col=\"1\" defaultvalue=\"x\"/>"),
         "'x' n'est pas une valeur entière correcte"},
        {"field default date", zoneWith("<field name=\"when\" col=\"1\" defaultvalue=\"2023-02-29\"/>"),
         "convert: Argument incorrect pour le codage de la date"},
        {"check pattern after its prefixes", zoneWith("<field name=\"title\" col=\"1\" acceptif=\"!/i/[\"/>"),
         "Expression régulière incorrecte pour Z.title (acceptif) : \"[\" : missing terminating ] for character class"},
        {"fatalif pattern", zoneWith("<field name=\"title\" col=\"1\" fatalif=\"(\"/>"),
         "Expression régulière incorrecte pour Z.title (fatalif) : \"(\" : missing closing parenthesis"},
        {"field header pattern", zoneWith("<field name=\"title\" col=\"auto\" ghregex=\"*x\"/>"),
         "Expression régulière incorrecte pour Z.title (ghregex) : \"*x\" : quantifier does not follow a repeatable item"},
        {"field activity pattern", zoneWith("<field name=\"title\" col=\"1\" isactivecol=\"2\" isactiveregex=\"/i/(\"/>"),
         "Expression régulière incorrecte pour Z.title (isactiveregex) : \"(\" : missing closing parenthesis"},
        {"save pattern", zoneWith("<field name=\"title\" col=\"1\" saveif=\"[z-a]\"/>"),
         "Expression régulière incorrecte pour Z.title (saveif) : \"[z-a]\" : range out of order in character class"},
        // table zones
        {"table field without type",
         "<zones><zone name=\"T\" level=\"none\" type=\"table\"><field name=\"Code\" col=\"1\"/></zone></zones>",
         "Zone T : manque un type pour le champ code"},
        {"table field of unknown type",
         "<zones><zone name=\"T\" level=\"none\" type=\"table\"><field name=\"code\" col=\"1\" type=\"Text\"/></zone></zones>",
         "Zone T : type inconnu \"text\" pour le champ code"},
        {"table field twice",
         "<zones><zone name=\"T\" level=\"none\" type=\"table\"><field name=\"code\" col=\"1\" type=\"str\"/>"
         "<field name=\"code\" col=\"2\" type=\"int\"/></zone></zones>",
         "Champ t.code dupliqué"},
        // new-record conditions
        {"newrec operator", zoneWith("<field name=\"title\" col=\"1\"/>", "", "") .replace("<newrec>", "<newrec operator=\"xor\">"),
         "newrec operator doit être \"and\" ou \"or\", zone Z"},
        {"condition without type", zoneWith("<field name=\"title\" col=\"1\"/>", "<condition/>"),
         "Il manque un attribut \"type\" à une newrec condition, zone Z"},
        {"condition type is exact", zoneWith("<field name=\"title\" col=\"1\"/>", "<condition type=\"Always\"/>"),
         "type inconnu pour la newrec condition, zone Z"},
        {"regex condition without regex", zoneWith("<field name=\"title\" col=\"1\"/>", "<condition type=\"regex\" field=\"title\"/>"),
         "Il manque l'attribut \"regex\" pour la newrec condition, zone Z"},
        {"empty condition without field", zoneWith("<field name=\"title\" col=\"1\"/>", "<condition type=\"empty\"/>"),
         "Il manque un attribut \"field\" à une newrec condition, zone Z"},
        {"condition on an unknown field", zoneWith("<field name=\"title\" col=\"1\"/>", "<condition type=\"change\" field=\"qty\"/>"),
         "Champ inconnu pour Newrec condition, zone Z"},
        {"every nth line without nthline", zoneWith("<field name=\"title\" col=\"1\"/>", "<condition type=\"everynthline\"/>"),
         "La newrec condition \"everynthline\" de la zone Z demande un attribut \"nthline\" supérieur à 0"},
        {"every nth line of 0", zoneWith("<field name=\"title\" col=\"1\"/>", "<condition type=\"everynthline\" nthline=\"0\"/>"),
         "La newrec condition \"everynthline\" de la zone Z demande un attribut \"nthline\" supérieur à 0"},
        {"condition pattern", zoneWith("<field name=\"title\" col=\"1\"/>", "<condition type=\"regex\" field=\"TITLE\" regex=\"!(\"/>"),
         "Expression régulière incorrecte pour Z.title (newrec regex) : \"(\" : missing closing parenthesis"},
        // helpers
        {"helper without type", zoneWith("<field name=\"title\" col=\"1\"><helper when=\"afterread\"/></field>"),
         "Helper sans \"type\" pour Z.title"},
        {"helper type is exact", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"Lowercase\" when=\"afterread\"/></field>"),
         "Type de helper inconnu \"Lowercase\" pour Z.title"},
        {"helper without when", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"code\">begin end.</helper></field>"),
         "Helper sans \"when\" pour Z.title"},
        {"helper when is exact", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"trim\" when=\"AfterRead\"/></field>"),
         "Helper.when \"AfterRead\" inconnu pour Z.title"},
        {"regex helper without find", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"regexeval\" when=\"afterread\"/></field>"),
         "Helper regexeval sans attribut \"find\" : Z.title"},
        {"regex helper without replace", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"regex\" when=\"afterread\" find=\"x\"/></field>"),
         "Helper regex sans attribut \"replace\" : Z.title"},
        {"regexelse without else", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"regexelse\" when=\"afterread\" find=\"x\" replace=\"y\"/></field>"),
         "Helper regexelse sans attribut \"else\" : Z.title"},
        {"helper pattern", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"regex\" when=\"afterread\" find=\"(\" replace=\"y\"/></field>"),
         "Expression régulière incorrecte pour Z.title (find) : \"(\" : missing closing parenthesis"},
        {"userdefined without udname", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"userdefined\" when=\"userdefined\"/></field>"),
         "Helper userdefined sans attribut \"udname\" : Z.title"},
        {"lookup helper without lookup", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"lookup\" when=\"afterread\"/></field>"),
         "Helper lookup sans attribut \"lookup\" : Z.title"},
        {"lookup helper of an unknown table", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"lookup\" when=\"afterread\" lookup=\"L\"/></field>"),
         "Helper lookup Z.title : table de lookup L non trouvée"},
        {"split without splitchars", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"split\" when=\"afterread\" count=\"1\"/></field>"),
         "Manque l'attribut \"splitchars\" pour le helper \"split\" pour Z.title"},
        {"split without count", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"split\" when=\"afterread\" splitchars=\";\"/></field>"),
         "Manque l'attribut \"count\" pour le helper \"split\" pour Z.title"},
        {"pad without fill", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"lpad\" when=\"afterread\" length=\"3\"/></field>"),
         "Manque l'attribut \"fill\" pour le helper \"lpad\" pour Z.title"},
        {"pad with an empty fill", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"rpad\" when=\"afterread\" fill=\"\" length=\"3\"/></field>"),
         "L'attribut \"fill\" est vide pour le helper \"rpad\" pour Z.title"},
        {"pad without length", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"lpad\" when=\"afterread\" fill=\"0\"/></field>"),
         "Manque l'attribut \"length\" pour le helper \"lpad\" pour Z.title"},
        {"concat without addfield", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"concat\" when=\"afterread\"/></field>"),
         "Attribute \"addfield\" is missing for helper \"concat\" pour Z.title"},
        {"concat of a later field", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"concat\" when=\"afterread\" addfield=\"code\"/></field>"
                                             "<field name=\"code\" col=\"2\"/>"),
         "Unknown \"addfield\" field \"code\" for Z.title"},
        {"tablelookup without table", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"tablelookup\" when=\"afterread\" key=\"k\" value=\"v\"/></field>"),
         "Helper TableLookup: manque l'attribut \"table\" : Z.title"},
        {"tablelookup without key", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"tablelookup\" when=\"afterread\" table=\"t\" value=\"v\"/></field>"),
         "Helper TableLookup: manque l'attribut \"key\" : Z.title"},
        {"tablelookup without value", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"tablelookup\" when=\"afterread\" table=\"t\" key=\"k\"/></field>"),
         "Helper TableLookup: manque l'attribut \"value\" : Z.title"},
        // scripts, while no interpreter is installed
        {"script without interpreter", zoneWith("<field name=\"title\" col=\"1\"/><onpost>begin end.</onpost>"),
         "Impossible de compiler la zone Z.OnPost : aucun interpréteur de scripts n'est disponible"},
        {"code helper without interpreter", zoneWith("<field name=\"title\" col=\"1\"><helper type=\"code\" when=\"afterread\">begin end.</helper></field>"),
         "Impossible de compiler le helper \"code\" de Z.title : aucun interpréteur de scripts n'est disponible"},
        {"file script without interpreter", zone.left(zone.size() - 8) + "<on_bof>begin end.</on_bof></zones>",
         "Impossible de compiler BOF : aucun interpréteur de scripts n'est disponible"},
    };
    // The script cases at the end of the table expect the message given when no interpreter is
    // installed. A compiler left behind by another test would make them load, so this is checked
    // first and stops the test with a clear cause.
    ASSERT_FALSE(hasScriptCompiler());
    FilterFiles files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new importer for each case, so that whatever a stopped load had already added can't
        // cause a "redeclared" error in the next one.
        Declared d;
        // A case that loads by mistake shows "<loaded>" against the expected message, so the
        // output tells a missing check from a wrong text.
        EXPECT_EQ(loadMessage(d.imp, files.filter(c.content)), QString::fromUtf8(c.message));
    }
}

// The pattern has an unclosed parenthesis, which would stop the load anywhere else: "fatalif" with
// "(" is refused for just that. Because it contains %zg%, its final text isn't known yet, so the
// loader can't check it and has to let it pass. Checking it early would also refuse patterns that
// become valid once the marker is replaced.
TEST(FilterLoader, PatternsHoldingTheZoneGroupWaitForTheRun)
{
    FilterFiles files;
    Declared d;
    EXPECT_EQ(loadMessage(d.imp, files.filter(zoneWith("<field name=\"title\" col=\"auto\" ghregex=\"(%zg%\"/>"))),
              "<loaded>");
}

// Three zones in a chain: B clones A and changes it, then an unnamed zone clones B. The checks
// show what is copied, what is changed in place and what is added after the copied parts.
TEST(FilterLoader, ClonesChangeCopiedFieldsAndKeepTheirHelpersFirst)
{
    FilterFiles files;
    Declared d;
    // B names its first field in capitals, and it still means the copied title. Its newrec element
    // holds an operator and no condition, which is allowed because A's condition has been copied
    // already.
    d.imp.LoadFilter(files.filter(
        "<zones><zone name=\"A\" level=\"droits\" col=\"3\">"
        "<field name=\"title\" col=\"1\"><helper type=\"trim\" when=\"afterread\"/></field>"
        "<field name=\"qty\" col=\"2\"><helper type=\"trim\" when=\"afterread\"/></field>"
        "<newrec><condition type=\"change\" field=\"title\"/></newrec></zone>"
        "<zone name=\"B\" clone=\"A\" type=\"table\">"
        "<field name=\"TITLE\" clearhelpers=\"1\"><helper type=\"uppercase\" when=\"afterread\"/></field>"
        "<field name=\"qty\" ghregex=\"Qty\"><helper type=\"lowercase\" when=\"afterread\"/></field>"
        "<newrec operator=\"or\"/></zone>"
        "<zone clone=\"B\"/></zones>"));
    ASSERT_EQ(d.imp.Zones.Count(), 3);
    TImpZone *b = d.imp.Zones.GetItem(1);
    EXPECT_EQ(b->fZoneType, ztData) << "a clone without level keeps its source's type";
    EXPECT_EQ(b->fStart, 3);
    // The operator is changed while the copied condition stays: the last zone, cloned from B,
    // still has one.
    EXPECT_EQ(b->fNewrecOperator, nroOr);
    ASSERT_EQ(b->fFields.Count(), 2);
    EXPECT_EQ(b->fFields.GetItem(0)->fOriginalStart, 1) << "a changed field may omit col";
    // One helper, not two: clearhelpers="1" drops the copied trim before the new helper is added.
    // The qty field lacks that attribute, so its own helper comes after the copied one and runs on
    // from there in list order.
    ASSERT_EQ(b->fFields.GetItem(0)->fHelpers.Count(), 1);
    EXPECT_EQ(b->fFields.GetItem(0)->fHelpers.GetItem(0)->fType, htUpper);
    ASSERT_EQ(b->fFields.GetItem(1)->fHelpers.Count(), 2);
    EXPECT_EQ(b->fFields.GetItem(1)->fHelpers.GetItem(0)->fType, htTrim);
    EXPECT_EQ(b->fFields.GetItem(1)->fHelpers.GetItem(1)->fType, htLower);
    EXPECT_EQ(b->fFields.GetItem(1)->fghregex, "Qty");
    EXPECT_EQ(d.imp.Zones.GetItem(2)->fname, "*noname*");
    // Copying works through a second step as well: this condition was written in A and reached the
    // zone by way of B.
    EXPECT_EQ(d.imp.Zones.GetItem(2)->fNewrecConditions.Count(), 1);

    // In a zone of another level, type "table" is ignored.
    Declared e;
    e.imp.LoadFilter(files.filter(zoneWith("<field name=\"title\" col=\"1\"/>", "<condition type=\"always\"/>",
                                           "type=\"table\"")));
    // The type attribute was given as "table" on a droits zone and the zone is still a data zone,
    // with no error raised. On the none level the same word makes a table.
    EXPECT_EQ(e.imp.Zones.GetItem(0)->fZoneType, ztData);
}

// Installs a recording compiler, loads scripts of each place where the grammar allows them, and
// checks which ones are compiled, in which order, under which name, and where the results end up.
TEST(FilterLoader, ScriptsGoToTheInstalledInterpreter)
{
    QStringList compiled;
    // The compiler is shared by the whole process, not held by the importer. It captures the local
    // list by reference, so it must be removed before this test returns.
    setScriptCompiler([&](TImporter &, const QString &name, const QString &source) {
        // Trimmed for the comparison, so that white space around a script in the filter doesn't
        // matter for the list. The script object still gets the text as it was passed.
        compiled << name + QStringLiteral(": ") + source.trimmed();
        return std::make_unique<RecordingScript>(source);
    });
    FilterFiles files;
    Declared d;
    // Chosen for its duplicates and order: onpost appears twice in the zone, on_bof appears twice
    // with on_eof between them, and one script mixes plain text with a CDATA section to show that
    // both are joined and that '<' gets through.
    d.imp.LoadFilter(files.filter(
        "<zones><zone name=\"A\" level=\"droits\"><field name=\"title\" col=\"1\">"
        "<helper type=\"code\" when=\"afterread\">value := 1;</helper></field>"
        "<newrec><condition type=\"always\"/></newrec>"
        "<onpost>post <![CDATA[a < b]]> end</onpost><onpost>second</onpost><onopen>open</onopen></zone>"
        "<on_bof>bof1</on_bof><on_eof>eof1</on_eof><on_bof>bof2</on_bof></zones>"));
    // Removed right after the load and ahead of the checks, so that an ASSERT that returns early
    // can't leave it installed. The test of broken filters requires that none is present.
    setScriptCompiler({});
    // The order is that of the loader, not of the file: the field's helper first, then the zone's
    // scripts, then EOF before BOF although on_bof is written first. The second onpost isn't
    // compiled at all, whereas both on_bof scripts are and the later one replaces the first.
    EXPECT_EQ(compiled, (QStringList{"le helper \"code\" de A.title: value := 1;", "la zone A.OnPost: post a < b end",
                                      "la zone A.OnOpen: open", "EOF: eof1", "BOF: bof1", "BOF: bof2"}));
    TImpZone *a = d.imp.Zones.GetItem(0);
    ASSERT_NE(a->OnPostProg, nullptr);
    // The cast is valid because the compiler above returns nothing but RecordingScript objects.
    EXPECT_EQ(static_cast<RecordingScript *>(a->OnPostProg)->source, "post a < b end");
    EXPECT_EQ(static_cast<RecordingScript *>(d.imp.OnBOFProg)->source, "bof2") << "the last one is kept";
    // A code helper leaves the field's own type in place, in contrast to helpers such as
    // uppercase, so the script receives a typed value.
    EXPECT_FALSE(a->fFields.GetItem(0)->ReadAsString);
    EXPECT_NE(a->fFields.GetItem(0)->fHelpers.GetItem(0)->OnHlpProg, nullptr);
}

// A file that can't be opened or isn't well-formed XML raises EFilterFileError with a reason, and
// the engine itself shows no dialog. Showing it is left to the caller, which the next test covers.
TEST(FilterLoader, UnreadableFilesRaiseWithTheReasonAndShowNothing)
{
    FilterFiles files;
    // Clears the recorded texts, so that the check at the end sees just what was shown during this
    // test.
    kest::ui::Dialogs::resetScript();
    Declared d;
    const QString missing = QStringLiteral("/nonexistent/filter.xml");
    // A try block instead of EXPECT_THROW, because the message and the file name of the exception
    // are checked as well. The ADD_FAILURE line catches the case where nothing is thrown.
    try {
        d.imp.LoadFilter(missing);
        ADD_FAILURE() << "no exception";
    } catch (const EFilterFileError &e) {
        EXPECT_EQ(e.message(), "No such file or directory");
        EXPECT_EQ(e.fileName(), missing);
    }

    struct Case { const char *name; QByteArray bytes; QString reason; };
    // Positions count from 1. In the first case the tags <root> and <zones> take 13 columns, so
    // "</root>" starts at 14 and its name at 16. In the second, column 15 is the first character
    // of the unclosed value. In the third, the name of the end tag is at column 6 when é counts as
    // one character; counted in UTF-8 bytes it would be at 7.
    const Case cases[] = {
        {"tags", "<root><zones></root>", "Start-end tags mismatch (line 1, column 16)"},
        {"second line", "<root>\n  <zone name=\"a></root>", "Error parsing element attribute (line 2, column 15)"},
        {"accents count as one column", "<root>\n<é></root>", "Start-end tags mismatch (line 2, column 6)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString broken = files.write(QString::fromUtf8(c.bytes));
        try {
            d.imp.LoadFilter(broken);
            ADD_FAILURE() << "no exception";
        } catch (const EFilterFileError &e) {
            EXPECT_EQ(e.message(), c.reason);
        }
    }
    EXPECT_TRUE(kest::ui::Dialogs::shownTexts().isEmpty()) << "the engine shows nothing";
}

// The wrapper used by windows shows a read error and then throws it again, so the caller still
// learns that the load failed. The test checks both halves, and that other errors are passed on
// without a dialog.
TEST(FilterLoader, AWindowShowsTheReadErrorOnceAndPassesTheFaultOn)
{
    FilterFiles files;
    kest::ui::Dialogs::resetScript();
    Declared d;
    const QString broken = files.write(QStringLiteral("<root><zones></root>"));
    try {
        kest::importing::LoadFilterShowingErrors(d.imp, broken);
        ADD_FAILURE() << "no exception";
    } catch (const EFilterFileError &e) {
        EXPECT_EQ(e.message(), "Start-end tags mismatch (line 1, column 16)");
    }
    // Comparing the whole list proves that the message was shown once, and that it names the file
    // as well as the reason, which the exception's own message leaves out.
    EXPECT_EQ(kest::ui::Dialogs::shownTexts(),
              QStringList{QStringLiteral("Erreur à la lecture de ") + broken
                          + QStringLiteral(" : Start-end tags mismatch (line 1, column 16)")});

    // A fault of the filter's content is the caller's to report: no message here.
    kest::ui::Dialogs::resetScript();
    // Well-formed XML whose filter element lacks a type, so reading succeeds and the error comes
    // from the content. The texts are cleared just before, otherwise the message shown above would
    // still be counted.
    const QString untyped = files.write(QStringLiteral("<root><filter/></root>"));
    EXPECT_THROW(kest::importing::LoadFilterShowingErrors(d.imp, untyped), EImporterException);
    EXPECT_TRUE(kest::ui::Dialogs::shownTexts().isEmpty());
    kest::ui::Dialogs::resetScript();
}

TEST(FilterLoader, ReadsFiltersInTheEncodingTheyDeclare)
{
    FilterFiles files;
    // The characters are picked to tell the encodings apart. Œ and € don't exist in ISO-8859-1,
    // and they have different byte values in windows-1252 and ISO-8859-15, so decoding with the
    // wrong table gives another text. The space at the end of the description has to survive too.
    const QString body = QStringLiteral("<f><option name=\"Période\" type=\"string\" description=\"Œuvre € \"/></f>");
    struct Case { const char *name; QByteArray bytes; };
    // Each entry pairs a declaration with bytes in that encoding. The second has no encoding
    // attribute and starts with the UTF-8 byte order mark, which must not end up in the content.
    // Its hex escapes stop before '<', since that is not a hex digit. The last one uses single
    // quotes in the declaration, which XML allows.
    const Case cases[] = {
        {"utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body.toUtf8()},
        {"utf-8 with a mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + body.toUtf8()},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
                             + kest::text::TextCodec::forName("ANSI").encode(body)},
        {"iso-8859-15", "<?xml version='1.0' encoding='ISO-8859-15'?>"
                            + kest::text::TextCodec::forName("ISO-8859-15").encode(body)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Declared d;
        // Written through writeBytes, because write would encode the text as UTF-8 again and spoil
        // the cases in other encodings.
        d.imp.LoadFilter(files.writeBytes(c.bytes));
        ASSERT_EQ(d.imp.Options.Count(), 1);
        EXPECT_EQ(d.imp.Options.GetItem(0)->fname, "Période");
        EXPECT_EQ(d.imp.Options.GetItem(0)->desc, "Œuvre € ");
    }
}

// Runs the loader on two damaged copies for each byte of a real filter. An exception of any type
// other than the three caught below escapes and fails the test, as does a crash. With n bytes this
// makes 2n loads, so a larger filter makes the test slower in proportion.
TEST(FilterLoader, EveryDamagedCopyOfAFilterLoadsOrFailsCleanly)
{
    QFile source(kest::test::fixturePath("importengine/statement.lekestrightsfilter"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    FilterFiles files;
    kest::ui::Dialogs::resetScript();
    int loaded = 0;
    int refused = 0;
    // Drop each character in turn, then turn each into a quote: every copy
    // either loads or stops with one of the loader's own errors.
    for (int mode = 0; mode < 2; ++mode) {
        for (int i = 0; i < original.size(); ++i) {
            // Each step starts again from the intact bytes, so a copy carries exactly one change.
            // The change is made to a byte and not to a character, so half of an accented letter
            // can be lost and the loader must cope with invalid UTF-8. Where the byte was a quote
            // already, the second mode leaves the copy unchanged.
            QByteArray damaged = original;
            if (mode == 0)
                damaged.remove(i, 1);
            else
                damaged[i] = '"';
            // A new importer for each copy; otherwise the second copy that got as far as the zones
            // would be refused as redeclared, and the damage itself would go untested.
            Declared d;
            try {
                d.imp.LoadFilter(files.writeBytes(damaged));
                ++loaded;
            } catch (const EImporterException &) {
                ++refused;
            } catch (const EFilterFileError &) {
                ++refused;
            } catch (const EConvertError &) {
                ++refused;
            }
        }
    }
    kest::ui::Dialogs::resetScript();
    // Both results have to occur. Without these two checks an empty source would pass, since the
    // loops would not run at all, and so would a loader that refuses everything or accepts
    // everything.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}
