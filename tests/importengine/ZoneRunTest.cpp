// Zones through a run: where the header search puts each field, how
// new-record conditions cut the lines into records, what the fill stores
// (checks, fail actions, lengths, "*NULL*"), the order in which levels hand
// their records over, and which zones take part once the headers are found.

#include "RunSupport.h"

using namespace runtest;

namespace {

/// A caller with levels "parent" > "ligne" and the usual fields, running
/// delimited text through the zones given.
struct CsvRun {
    Files files;
    TImporter imp;
    TImpLevel *parent;
    TImpLevel *ligne;
    Recorder r;

    // The zones in the tests refer to these levels and fields by name, so the definitions have to
    // exist before run loads a filter. The 10 given for title is its maximum length, which cuts
    // "abcdefghijklmnop" to "abcdefghij".
    CsvRun()
    {
        parent = imp.AddLevel(nullptr, QStringLiteral("parent"));
        ligne = imp.AddLevel(parent, QStringLiteral("ligne"));
        imp.AddFieldDef(parent, QStringLiteral("ref"), iftString, "REF");
        imp.AddFieldDef(ligne, QStringLiteral("title"), iftString, "TITRE", 10);
        imp.AddFieldDef(ligne, QStringLiteral("amount"), iftFloat, "MONTANT");
        imp.AddFieldDef(ligne, QStringLiteral("qty"), iftInteger, "QTE");
        imp.AddFieldDef(ligne, QStringLiteral("code"), iftString, "CODE");
    }

    // The settings become attributes of the filter element, and the text in before goes ahead of
    // it, which is where the sub-zones are declared. The three values are put in by one arg call,
    // so a percent sign inside a zone, as in %zg%, is not taken for a placeholder.
    impProcessResultStatus run(const QString &zones, const QByteArray &data, const QString &settings = QString(),
                               const QString &before = QString())
    {
        loadFilter(imp, files,
                   QStringLiteral("<f>%3<filter type=\"csv\" delim=\";\" %1/><zones>%2</zones></f>")
                       .arg(settings, zones, before));
        // The data file is added once the filter is loaded and before the run starts. Cells are
        // separated by ";" in all these tests, because the filter text fixes the delimiter.
        imp.AddFileName(files.write(QStringLiteral("data.csv"), data));
        return r.run(imp);
    }

    // The zone found is used at once, so its name must exist in the filter. Zones removed during
    // the run can still be looked up here, which the HeadersComplete tests rely on.
    TImpZoneField *field(const char *zone, const char *name) const
    {
        return imp.Zones.FindZoneByName(QString::fromUtf8(zone))->FindFieldByName(QString::fromUtf8(name));
    }
    // Counts entries equal to the whole text, not entries that contain it: "AnalyzeLine(L)" does
    // not count "Exit AnalyzeLine(L)".
    int detailCount(const QString &text) const { return int(r.detail.count(text)); }
};

// The zone is named L on level ligne, and each line opens a record unless newrec says otherwise.
// Tests that need another name or a condition with more attributes replace that part of the
// returned text.
QString zone(const QString &attributes, const QString &fields, const QString &newrec = QStringLiteral("always"))
{
    return QStringLiteral("<zone name=\"L\" level=\"ligne\" %1>%2<newrec><condition type=\"%3\"/></newrec></zone>")
        .arg(attributes, fields, newrec);
}

} // namespace

// ---------------------------------------------------------------- header search

TEST(HeaderSearch, ColumnsRelativeToTheZoneHeader)
{
    CsvRun t;
    // "Titre" stands in column 3 of the third line, and the fields count from there: +0 is 3, +1
    // is 4, -2 is 1, and -4 would be -1, which is no column.
    EXPECT_EQ(t.run(zone(QStringLiteral("col=\"auto\" ghregex=\"^Titre$\""),
                         QStringLiteral("<field name=\"title\" col=\"+0\"/><field name=\"amount\" col=\"+1\"/>"
                                        "<field name=\"code\" col=\"-2\"/><field name=\"qty\" col=\"-4\"/>")),
                    "x\ny\na;b;Titre;Montant\nc1;-;Song;12;3\n"),
              prsOk);
    EXPECT_EQ(t.imp.Zones.first()->fStart, 3);
    EXPECT_EQ(t.field("L", "amount")->fStart, 4);
    EXPECT_EQ(t.field("L", "code")->fStart, 1);
    // Column 0 means that the field reads nothing. The rest of the zone still works: the record
    // below has its other three fields and no qty.
    EXPECT_EQ(t.field("L", "qty")->fStart, 0);
    EXPECT_TRUE(t.r.log.contains(QStringLiteral("  field L.qty : invalid negative column reference -4")));
    EXPECT_TRUE(t.r.detail.contains(QStringLiteral("  ghregex found, zone L (3)")));
    EXPECT_EQ(t.r.records, QStringList{QStringLiteral("L #1: title=\"Song\", amount=12, code=\"c1\"")});
}

TEST(HeaderSearch, ZoneGroupInFieldHeaders)
{
    CsvRun t;
    // With the placeholder standing for EUR the pattern accepts "Montant EUR" in column 3 and
    // passes over "Montant USD" in column 2. The space in the pattern is optional, so the pattern
    // is still valid while the placeholder is empty.
    t.run(zone(QStringLiteral("col=\"auto\" ghregex=\"^Droits$\" zonegroup=\"EUR\""),
               QStringLiteral("<field name=\"amount\" col=\"auto\" ghregex=\"^Montant ?%zg%$\"/>")),
          "Montant X\nDroits;Montant USD;Montant EUR\n1;2;3\n");
    // Before the zone's header is found the placeholder stands for nothing.
    EXPECT_TRUE(t.r.detail.contains(
        QStringLiteral("  field L.amount header NOT found @1 : expecting \"^Montant ?$\", found \"Montant X\"")));
    EXPECT_TRUE(t.r.detail.contains(QStringLiteral("  field L.amount header found @col 3")));
    EXPECT_EQ(t.field("L", "amount")->fStart, 3);
    EXPECT_EQ(t.r.records, QStringList{QStringLiteral("L #1: amount=3")});
}

TEST(HeaderSearch, ListsRangesAndRelativeFields)
{
    CsvRun t;
    // In the heading line M is in columns 1 and 5, T in 6 and C in 7. The list 2|5~7 means column
    // 2 and then 5 to 7, so title is tried at 2 and 5 before it is found at 6. The data line holds
    // its own column numbers, so each value in the record names the column it was read from.
    t.run(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"4-9\">"
                         "<field name=\"title\" col=\"2|5~7\" ghregex=\"^T$\"/>"
                         "<field name=\"code\" col=\"3|7|1\" ghregex=\"^C$\" optional=\"1\"/>"
                         "<field name=\"amount\" col=\"auto\" ghregex=\"^M$\"/>"
                         "<field name=\"qty\" col=\"amount+1\"/>"
                         "<newrec><condition type=\"always\"/></newrec></zone>"),
          "M;x;y;z;M;T;C\n1;2;3;4;5;6;7;8\n");
    EXPECT_EQ(t.field("L", "title")->fStart, 6);
    // One message for each column tried without success: column 2 holds "x" and column 5 holds
    // "M".
    for (int col : {2, 5})
        EXPECT_EQ(t.detailCount(QStringLiteral("  field L.title header NOT found @%1 : expecting \"^T$\", found \"%2\"")
                                    .arg(col)
                                    .arg(col == 2 ? QStringLiteral("x") : QStringLiteral("M"))),
                  1);
    // These columns must not have been tried at all: 3 and 4 lie in the gap of title's list, 7 is
    // outside the span of code, and 1 is outside the zone's range. The space after "@1" keeps
    // numbers such as 10 from matching.
    for (const QString &line : t.r.detail) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("  field L.title header NOT found @3")));
        EXPECT_FALSE(line.startsWith(QStringLiteral("  field L.title header NOT found @4")));
        EXPECT_FALSE(line.startsWith(QStringLiteral("  field L.code header NOT found @7")));
        EXPECT_FALSE(line.startsWith(QStringLiteral("  field L.amount header NOT found @1 ")));
    }
    // The span of 3|7|1 is 1 to 3: its header in column 7 is never seen.
    EXPECT_FALSE(t.field("L", "code")->ghfound);
    // "auto" inside the zone's range 4-9 finds the second "M" only.
    EXPECT_EQ(t.field("L", "amount")->fStart, 5);
    // The field amount was found in column 5, so amount+1 gives 6. That is also the column of
    // title: two fields may read the same cell.
    EXPECT_EQ(t.field("L", "qty")->fStart, 6);
    // The missing header of code does not hold the zone back, because the field is optional; it is
    // simply absent from the record.
    EXPECT_EQ(t.r.records, QStringList{QStringLiteral("L #1: title=\"6\", amount=5, qty=6")});
}

TEST(LineAnalysis, OperatorsStopAtTheFirstDecidingCondition)
{
    // A change condition reads its field with the helpers of afterread, so the
    // log helper shows whether it was evaluated (the fill reads it once more).
    const QString code = QStringLiteral("<field name=\"code\" col=\"1\"><helper type=\"log\" when=\"afterread\"/></field>");
    // An "or" is settled by a first condition that is true and an "and" by one that is false. Only
    // "and" after "always" still depends on the second condition.
    for (const auto &[op, first, evaluated] : {std::tuple{"or", "always", false}, std::tuple{"and", "never", false},
                                                std::tuple{"and", "always", true}}) {
        SCOPED_TRACE(op);
        CsvRun t;
        t.run(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">%1"
                             "<newrec operator=\"%2\"><condition type=\"%3\"/><condition type=\"change\" field=\"code\"/></newrec></zone>")
                  .arg(code, QString::fromUtf8(op), QString::fromUtf8(first)),
              "a\nb\n");
        // Only the first line holds "a". The fill reads it once in each of the three cases, even
        // with "never", so a second entry can come only from evaluating the change condition.
        EXPECT_EQ(t.r.log.count(QStringLiteral("LogHelper: L.code: a")), evaluated ? 2 : 1);
    }
}

TEST(LineAnalysis, NewRecordConditionsCutTheLines)
{
    {   // every third line from the first data line
        // Rows count from 0: nine "pre" rows are 0 to 8, the heading is row 9, and the data are
        // rows 10 to 17, each named after its own row.
        CsvRun t;
        QByteArray data;
        for (int i = 0; i < 9; ++i)
            data += "pre\n";
        data += "Titre\n";
        for (int i = 10; i < 18; ++i)
            data += "t" + QByteArray::number(i) + "\n";
        t.run(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\" ghregex=\"^Titre$\">"
                             "<field name=\"title\" col=\"1\"/>"
                             "<newrec><condition type=\"everynthline\" nthline=\"3\"/></newrec></zone>"),
              data);
        EXPECT_EQ(t.imp.FirstLineNumberAfterHeaders, 10);
        // Each record takes three lines and a later title replaces the earlier one, so the last
        // line is the one that shows: rows 10 to 12 give t12, 13 to 15 give t15, and the two left
        // over, 16 and 17, still give a record with t17.
        EXPECT_EQ(t.r.records, (QStringList{"L #1: title=\"t12\"", "L #2: title=\"t15\"", "L #3: title=\"t17\""}));
    }
    {   // a change of code: A, A, B
        // Both lines with code A go into one record, whose qty is first 1 and then 2; only the 2
        // is left when B opens the next record.
        CsvRun t;
        t.run(zone(QStringLiteral("col=\"1\""),
                   QStringLiteral("<field name=\"code\" col=\"1\"/><field name=\"qty\" col=\"2\"/>"))
                  .replace(QStringLiteral("type=\"always\""), QStringLiteral("type=\"change\" field=\"code\"")),
              "A;1\nA;2\nB;3\n");
        EXPECT_EQ(t.r.records, (QStringList{"L #1: code=\"A\", qty=2", "L #2: code=\"B\", qty=3"}));
    }
    {   // a sub-zone marker line that asks to be skipped is analysed by no zone
        CsvRun t;
        t.run(zone(QStringLiteral("col=\"1\""), QStringLiteral("<field name=\"title\" col=\"1\"/>")),
              "a\nPART 2\nb\n", QString(),
              QStringLiteral("<subzones><subzone name=\"p2\" col=\"1\" regex=\"^PART\" skipline=\"1\"/></subzones>"));
        EXPECT_EQ(t.r.records, (QStringList{"L #1: title=\"a\"", "L #2: title=\"b\""}));
        // The analysis is entered for all three lines but reaches its end for two. On the marker
        // line it returns early, so "PART 2" never becomes a title.
        EXPECT_EQ(t.detailCount(QStringLiteral("AnalyzeLine(L)")), 3);
        EXPECT_EQ(t.detailCount(QStringLiteral("Exit AnalyzeLine(L)")), 2);
    }
}

// ---------------------------------------------------------------- filling

TEST(ZoneFill, ChecksAndFailActions)
{
    {   // a mandatory title: the line without it abandons its record
        // The pattern "!^$" passes when the text is not empty. The second line fails it and its
        // amount of 2 is lost with the record. The number is not used up: the record for "c" is
        // #2.
        CsvRun t;
        t.run(zone(QStringLiteral("col=\"1\""),
                   QStringLiteral("<field name=\"title\" col=\"1\" checktype=\"regex\" checkregex=\"!^$\" onfail=\"ignorerec\"/>"
                                  "<field name=\"amount\" col=\"2\"/>")),
              "a;1\n;2\nc;3\n");
        EXPECT_EQ(t.r.records, (QStringList{"L #1: title=\"a\", amount=1", "L #2: title=\"c\", amount=3"}));
        EXPECT_TRUE(t.r.detail.contains(QStringLiteral("CurrZ.IgnoreCurrentRec:=true; (faIgnoreRec sur L.title)")));
        EXPECT_TRUE(t.r.detail.contains(QStringLiteral("Zone L : IgnoreCurrentRec")));
    }
    struct Case {
        const char *pattern;
        const char *text;
        bool kept;
    };
    // A "!" at the very start reverses the result and "/i/" ignores case. The order is fixed: "!"
    // comes first, and after "/i/" it is an ordinary character.
    const Case cases[] = {
        {"/i/^abc$", "ABC", true},
        {"!/i/^abc$", "ABC", false},
        {"!/i/^abc$", "xyz", true},
        {"/i/!abc", "!ABC", true},  // the "!" after "/i/" is a character of the pattern
        {"/i/!abc", "abc", false},
        {"^abc$", "ABC", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        CsvRun t;
        t.run(zone(QStringLiteral("col=\"1\""),
                   QStringLiteral("<field name=\"title\" col=\"1\" acceptif=\"%1\"/>").arg(QString::fromUtf8(c.pattern))),
              QByteArray(c.text) + "\n");
        // The zone has a single field and a single line, so a refused text leaves no record at all
        // and the number of records alone gives the verdict.
        EXPECT_EQ(t.r.records.size(), c.kept ? 1 : 0);
    }
    {   // a change check with the action null: the same value as the previous record is not stored
        // The second 5 equals the amount of the record before it and is left out, but the record
        // itself stays with its title. This is milder than ignorerec, which loses the whole
        // record.
        CsvRun t;
        t.run(zone(QStringLiteral("col=\"1\""),
                   QStringLiteral("<field name=\"title\" col=\"1\"/>"
                                  "<field name=\"amount\" col=\"2\" checktype=\"change\" onfail=\"null\"/>")),
              "a;5\nb;5\nc;6\n");
        EXPECT_EQ(t.r.records,
                  (QStringList{"L #1: title=\"a\", amount=5", "L #2: title=\"b\"", "L #3: title=\"c\", amount=6"}));
    }
    {   // the action empty stores nothing, for a number as for a text
        // "A1" is not all small letters and "x" is not a number, so both checks fail. The third
        // field has no check; it shows that the record goes on with what is left.
        CsvRun t;
        t.run(zone(QStringLiteral("col=\"1\""),
                   QStringLiteral("<field name=\"title\" col=\"1\" checktype=\"regex\" checkregex=\"^[a-z]+$\" onfail=\"empty\"/>"
                                  "<field name=\"qty\" col=\"2\" checktype=\"regex\" checkregex=\"^\\d+$\" onfail=\"empty\"/>"
                                  "<field name=\"code\" col=\"3\"/>")),
              "A1;x;k\n");
        EXPECT_EQ(t.r.records, QStringList{QStringLiteral("L #1: code=\"k\"")});
    }
    {   // ignorezone: the open record is dropped and the zone set aside for the pass
        CsvRun t;
        t.run(zone(QStringLiteral("col=\"1\""),
                   QStringLiteral("<field name=\"title\" col=\"1\"/>"
                                  "<field name=\"qty\" col=\"2\" checktype=\"regex\" checkregex=\"^\\d+$\" onfail=\"ignorezone\"/>")),
              "a;1\nb;x\nc;3\n");
        EXPECT_EQ(t.r.records, QStringList{QStringLiteral("L #1: title=\"a\", qty=1")});
        EXPECT_EQ(t.r.log.count(QStringLiteral("Ligne 2: faIgnoreZone pour L.qty - Valeur = x")), 1);
    }
    {   // ignoretab: the rest of the sheet is not read
        CsvRun t;
        t.run(zone(QStringLiteral("col=\"1\""),
                   QStringLiteral("<field name=\"title\" col=\"1\"/>"
                                  "<field name=\"qty\" col=\"2\" checktype=\"regex\" checkregex=\"^\\d+$\" onfail=\"ignoretab\"/>")),
              "a;1\nb;x\nc;3\n");
        EXPECT_EQ(t.r.records, QStringList{QStringLiteral("L #1: title=\"a\", qty=1")});
        EXPECT_TRUE(t.r.log.contains(QStringLiteral("Ligne 2: faIgnoreTab pour L.qty - Valeur = x")));
        EXPECT_EQ(t.imp.currligne, 1);
    }
}

TEST(ZoneFill, ForcedValuesLengthsAndTheNullText)
{
    // Column 0 ties code and qty to no cell, so their forced values do not depend on the line.
    // This is why even the empty first line gives a record, one without a title.
    CsvRun t;
    t.run(zone(QStringLiteral("col=\"1\""),
               QStringLiteral("<field name=\"title\" col=\"1\"/><field name=\"code\" col=\"0\" forcedvalue=\"*NULL*\"/>"
                              "<field name=\"qty\" col=\"0\" forcedvalue=\"7\"/>")),
          "\nabcdefghijklmnop\n");
    // Each line opens a record with the forced values alone; the caller gets
    // the empty text for "*NULL*"; a title longer than its definition allows is cut.
    EXPECT_EQ(t.r.records, (QStringList{"L #1: code=\"\", qty=7", "L #2: title=\"abcdefghij\", code=\"\", qty=7"}));
}

TEST(ZoneFill, FieldsAboveTheHeadersIgnoreTheActionsThatAbandonRecords)
{
    CsvRun t;
    // The field code is filled on the lines above "Titre" as well. Under ignoretab a failed check
    // below the headers ends the sheet, so obeying it for "zz" would have lost both records. K7
    // passed its check but is not seen, since K8 takes its place on the first data line.
    t.run(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\" ghregex=\"^Titre$\">"
                         "<field name=\"code\" col=\"2\" fillbeforeheadersfound=\"1\" "
                         "checktype=\"regex\" checkregex=\"^K\" onfail=\"ignoretab\"/>"
                         "<field name=\"title\" col=\"1\" ghregex=\"^Titre$\"/>"
                         "<newrec><condition type=\"always\"/></newrec></zone>"),
          "Code;K7\nNote;zz\nTitre\na;K8\nb;K9\n");
    // "zz" above the headers failed the check: nothing happened to the sheet.
    EXPECT_EQ(t.r.records, (QStringList{"L #1: code=\"K8\", title=\"a\"", "L #2: code=\"K9\", title=\"b\""}));
}

TEST(ZoneFill, StoresTheLinesValuesInFieldOrder)
{
    // The concatenation, before posting, reads the title stored just before it
    // on the same line.
    CsvRun t;
    // The helper adds the separator and the title to the code: "1" becomes "1-a". On the second
    // line the result must be "2-b"; "2-a" would mean that the helper ran before the new title was
    // stored.
    t.run(zone(QStringLiteral("col=\"1\""),
               QStringLiteral("<field name=\"title\" col=\"1\"/><field name=\"code\" col=\"2\">"
                              "<helper type=\"concat\" when=\"beforepost\" addfield=\"title\" separator=\"-\"/></field>")),
          "a;1\nb;2\n");
    EXPECT_EQ(t.r.records, (QStringList{"L #1: title=\"a\", code=\"1-a\"", "L #2: title=\"b\", code=\"2-b\""}));
}

// ---------------------------------------------------------------- closing levels

TEST(CloseLevels, ChildRecordsComeBeforeTheirParent)
{
    CsvRun t;
    // The first cell decides which zone reads a line: P lines go to the parent zone and C lines to
    // its child.
    t.run(QStringLiteral("<zone name=\"P\" level=\"parent\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^P$\">"
                         "<field name=\"ref\" col=\"2\"/><newrec><condition type=\"always\"/></newrec></zone>"
                         "<zone name=\"C\" level=\"ligne\" parent=\"P\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^C$\">"
                         "<field name=\"title\" col=\"2\"/><newrec><condition type=\"always\"/></newrec></zone>"),
          "P;p1\nC;c1\nC;c2\nP;p2\nC;c3\n");
    // The record p1 stays open while its children arrive and is handed over only when the line of
    // p2 begins a new parent; the end of the data closes p2. A caller thus receives children
    // before it knows their parent. Child numbers run on across parents, so c3 is #3.
    EXPECT_EQ(t.r.records, (QStringList{"C #1: title=\"c1\"", "C #2: title=\"c2\"", "P #1: ref=\"p1\"",
                                        "C #3: title=\"c3\"", "P #2: ref=\"p2\""}));
}

TEST(CloseLevels, StickyValuesAndMemoryOfChildZones)
{
    CsvRun t;
    // Both "C;;2" and "C;;3" have an empty title. The first follows c1 under the same parent and
    // gets "c1" from it; the second comes after p2 and gets no title. The field qty is not sticky
    // and keeps the value of its own line.
    t.run(QStringLiteral("<zone name=\"P\" level=\"parent\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^P$\">"
                         "<field name=\"ref\" col=\"2\"/><newrec><condition type=\"always\"/></newrec></zone>"
                         "<zone name=\"C\" level=\"ligne\" parent=\"P\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^C$\">"
                         "<field name=\"title\" col=\"2\" sticky=\"1\"/><field name=\"qty\" col=\"3\"/>"
                         "<newrec><condition type=\"always\"/></newrec></zone>"),
          "P;p1\nC;c1;1\nC;;2\nP;p2\nC;;3\n");
    // The sticky title carries within a parent record; a new parent record
    // starts its children with no memory.
    EXPECT_EQ(t.r.records, (QStringList{"C #1: title=\"c1\", qty=1", "C #2: title=\"c1\", qty=2", "P #1: ref=\"p1\"",
                                        "C #3: qty=3", "P #2: ref=\"p2\""}));
}

// ---------------------------------------------------------------- headers complete

TEST(HeadersComplete, FirstMatchingZoneOnlyKeepsTheFirstValidZone)
{
    CsvRun t;
    // Neither zone has a header to look for, so both are valid on the first line and only their
    // order in the filter decides. The replacement renames the second one to M; both fill the same
    // level.
    t.run(zone(QStringLiteral("col=\"1\""), QStringLiteral("<field name=\"title\" col=\"1\"/>"))
              + zone(QStringLiteral("col=\"1\""), QStringLiteral("<field name=\"code\" col=\"1\"/>"))
                    .replace(QStringLiteral("name=\"L\""), QStringLiteral("name=\"M\"")),
          "a\n", QStringLiteral("firstmatchingzoneonly=\"1\""));
    EXPECT_TRUE(t.r.log.contains(QStringLiteral("Headers found, valid zones : L")));
    EXPECT_EQ(t.r.records, QStringList{QStringLiteral("L #1: title=\"a\"")});
    EXPECT_EQ(t.field("M", "code")->fStart, 0);
    // The zone M is still in the list, but its field has lost column 1 and is marked as disabled.
    // Without this it would have read the same cell into a second record.
    EXPECT_TRUE(t.field("M", "code")->fWasDisabled);
}

TEST(HeadersComplete, RemovingAZoneRemovesItsChildZones)
{
    CsvRun t;
    // The header of P never appears. Its child C looks for no header and could read column 1 by
    // itself, but it has to go with its parent. P2 and C2 form a second pair that must not be
    // affected.
    t.run(QStringLiteral("<zone name=\"P\" level=\"parent\" col=\"1\" ghregex=\"^never$\">"
                         "<field name=\"ref\" col=\"1\"/><newrec><condition type=\"always\"/></newrec></zone>"
                         "<zone name=\"P2\" level=\"parent\" col=\"1\">"
                         "<field name=\"ref\" col=\"2\"/><newrec><condition type=\"always\"/></newrec></zone>"
                         "<zone name=\"C\" level=\"ligne\" parent=\"P\" col=\"1\">"
                         "<field name=\"title\" col=\"1\"/><newrec><condition type=\"always\"/></newrec></zone>"
                         "<zone name=\"C2\" level=\"ligne\" parent=\"P2\" col=\"1\">"
                         "<field name=\"qty\" col=\"3\" optional=\"1\" ghregex=\"^Q$\"/><field name=\"title\" col=\"1\"/>"
                         "<newrec><condition type=\"always\"/></newrec></zone>"),
          "a;b;7\n");
    EXPECT_TRUE(t.r.detail.contains(QStringLiteral("removing zone C")));
    // Only the child is reported with this message; the parent whose header was missing gets no
    // such line.
    EXPECT_FALSE(t.r.detail.contains(QStringLiteral("removing zone P")));
    EXPECT_EQ(t.field("C", "title")->fStart, 0);
    EXPECT_TRUE(t.field("C", "title")->fWasDisabled);
    // An optional field whose header was not found reads nothing and is not postable.
    EXPECT_EQ(t.field("C2", "qty")->fStart, 0);
    // Column 3 of the data holds 7, and that value must not reach the record. The zone C2 goes on
    // with its title, because the missing field is optional.
    EXPECT_FALSE(t.field("C2", "qty")->IsPostable);
    EXPECT_TRUE(t.field("C2", "title")->IsPostable);
    // One line feeds both zones of the remaining pair, and here too the child record comes first.
    EXPECT_EQ(t.r.records, (QStringList{"C2 #1: title=\"a\"", "P2 #1: ref=\"b\""}));
}
