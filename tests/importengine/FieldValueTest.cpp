// A zone field's value: reading it with its type from the current line, the
// helpers of each kind with their moments and messages, the conversion back
// to the entry type, and the position test with "!" and "/i/".

#include "RunSupport.h"

#include "importengine/zelImporterScriptFunctions.h"

#include "core/DelphiFormat.h"

using namespace runtest;

namespace {

/// An importer reading one delimited line, with one zone "Z" whose fields
/// and helpers the tests build by hand.
struct Bench {
    // Declared before `imp`, so it is destroyed after it, while the importer may still have its
    // input open.
    Files files;
    TImporter imp;
    TImpLevel *level;
    TImpZone *zone;
    QStringList log;

    // Builds by hand what a filter file would describe: a level, a zone tied to it, and the format
    // of the line. The format is set before the file is opened, and the current row is then put on
    // the first line, so no run is needed before values are read.
    explicit Bench(const QByteArray &line = "a;b;c")
    {
        level = imp.AddLevel(nullptr, QStringLiteral("droits"));
        zone = new TImpZone;
        zone->fname = QStringLiteral("Z");
        zone->fImporter = &imp;
        zone->fLevel = level;
        imp.Zones.Add(zone);
        imp.FileType = ftCSV;
        imp.csvDelim = QLatin1Char(';');
        imp.strsep = QLatin1Char('"');
        imp.OpenInputFile(files.write(QStringLiteral("line.csv"), line + "\n"));
        imp.currligne = 0;
        // The callback holds the address of this Bench, so a Bench must stay where it was built
        // and not be copied or moved. Only the text is kept; the other arguments are dropped.
        imp.OnLog = [this](TImporter *, const QString &m, bool, int) { log.append(m); };
    }

    // Columns count from 1: in "x;abc", column 2 reads "abc". The field needs its definition for
    // the type and its zone for the messages, so both are set before it is used.
    TImpZoneField *field(const char *name, impFieldType type, int col = 1)
    {
        auto *f = new TImpZoneField;
        f->fFieldDef = imp.AddFieldDef(level, QString::fromUtf8(name), type, "LINK");
        f->fZone = zone;
        f->fStart = col;
        zone->fFields.Add(f);
        return f;
    }
    // Helpers are appended, and they run in list order, so the order of the calls to helper() in a
    // test is the order of the steps.
    TImpHelper *helper(TImpZoneField *f, impHelpersType type, impHelpersWhen when = hwAfterRead)
    {
        auto *h = new TImpHelper;
        h->fParentZoneField = f;
        h->fType = type;
        h->fWhen = when;
        f->fHelpers.Add(h);
        return h;
    }
    // Hands `v` straight to the helpers, without reading the line. The entry type is therefore the
    // type of `v`, not that of the field.
    ImpVariant apply(TImpZoneField *f, const ImpVariant &v, impHelpersWhen when = hwAfterRead)
    {
        return imp.ApplyHelper(zone, when, &f->fHelpers, v);
    }
};

// Turns either of the two expected exception types into its message. Others pass through and fail
// the test; when nothing is thrown, the marker text cannot be mistaken for a real message.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EImporterException &e) {
        return e.message();
    } catch (const kest::UtilityError &e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

TEST(FieldHelpers, TextHelpersTable)
{
    struct Case {
        const char *name;
        impHelpersType type;
        std::function<void(TImpHelper *)> setup;
        ImpVariant in;
        ImpVariant out;
    };
    // Some rows hinge on special words. "windows_date" as the replacement turns a day number into
    // a date, 45000 into 2023-03-15, and "%zg%" stands for the zone's active group. With group
    // "3", "a/b| c " is cut at either character and gives its third piece, trimmed: "c". "A;;C"
    // has an empty second piece, so the default to the first gives "A". In "2*3^2" the power goes
    // first: 2*9 = 36.
    const std::vector<Case> cases = {
        {"windows_date", htRegex, [](TImpHelper *h) { h->fFind = "^\\d+$"; h->fReplace = "windows_date"; },
         ImpVariant(QStringLiteral("45000")), ImpVariant(QStringLiteral("2023-03-15"))},
        {"regex groups", htRegex, [](TImpHelper *h) { h->fFind = "(\\w+)-(\\w+)"; h->fReplace = "$2/$1"; },
         ImpVariant(QStringLiteral("ab-cd x-y")), ImpVariant(QStringLiteral("cd/ab y/x"))},
        {"regex no match", htRegex, [](TImpHelper *h) { h->fFind = "^z"; h->fReplace = "q"; },
         ImpVariant(QStringLiteral("abc")), ImpVariant(QStringLiteral("abc"))},
        {"regex on Null", htRegex, [](TImpHelper *h) { h->fFind = "^$"; h->fReplace = "vide"; },
         ImpVariant::null(), ImpVariant(QStringLiteral("vide"))},
        {"regex zone group", htRegex, [](TImpHelper *h) { h->fFind = "X"; h->fReplace = "%zg%"; },
         ImpVariant(QStringLiteral("aXb")), ImpVariant(QStringLiteral("aEURb"))},
        {"regexelse else", htRegexElse,
         [](TImpHelper *h) { h->fFind = "^\\d+$"; h->fReplace = "n"; h->fReplaceElse = "ABC"; },
         ImpVariant(QStringLiteral("x1")), ImpVariant(QStringLiteral("ABC"))},
        {"regexelse dollar else", htRegexElse,
         [](TImpHelper *h) { h->fFind = "^\\d+$"; h->fReplace = "n"; h->fReplaceElse = "$1"; },
         ImpVariant(QStringLiteral("x1")), ImpVariant(QStringLiteral("x1"))},
        {"regexelse match", htRegexElse,
         [](TImpHelper *h) { h->fFind = "^(\\d)\\d*$"; h->fReplace = "<$1>"; h->fReplaceElse = "ABC"; },
         ImpVariant(QStringLiteral("42")), ImpVariant(QStringLiteral("<4>"))},
        {"lower ASCII only", htLower, {}, ImpVariant(QStringLiteral("ÉCOLE Ab")), ImpVariant(QStringLiteral("École ab"))},
        {"upper", htUpper, {}, ImpVariant(QStringLiteral("abé")), ImpVariant(QStringLiteral("ABé"))},
        {"upper leaves numbers", htUpper, {}, ImpVariant(3), ImpVariant(3)},
        {"trim", htTrim, {}, ImpVariant(QStringLiteral("\t a b \r")), ImpVariant(QStringLiteral("a b"))},
        {"split default to 1", htSplit,
         [](TImpHelper *h) { h->fSplitChars = ";"; h->fSplitCount = "2"; h->fSplitDefaultTo1 = true; },
         ImpVariant(QStringLiteral("A;;C")), ImpVariant(QStringLiteral("A"))},
        {"split zone group", htSplit, [](TImpHelper *h) { h->fSplitChars = "/|"; h->fSplitCount = "%zg%"; },
         ImpVariant(QStringLiteral("a/b| c ")), ImpVariant(QStringLiteral("c"))},
        {"split empty left", htSplit, [](TImpHelper *h) { h->fSplitChars = ";"; h->fSplitCount = "2"; },
         ImpVariant(QString()), ImpVariant(QString())},
        {"lpad", htLeftPad, [](TImpHelper *h) { h->fPadChar = '0'; h->fPadLength = 5; },
         ImpVariant(QStringLiteral("42")), ImpVariant(QStringLiteral("00042"))},
        {"lpad cuts", htLeftPad, [](TImpHelper *h) { h->fPadChar = '0'; h->fPadLength = 5; },
         ImpVariant(QStringLiteral("123456")), ImpVariant(QStringLiteral("12345"))},
        {"rpad", htRightPad, [](TImpHelper *h) { h->fPadChar = '.'; h->fPadLength = 4; },
         ImpVariant(QStringLiteral("ab")), ImpVariant(QStringLiteral("ab.."))},
        {"eval", htEval, {}, ImpVariant(QStringLiteral("2*3^2")), ImpVariant(36.0)},
        {"eval empty", htEval, {}, ImpVariant(QString()), ImpVariant(QString())},
        {"eval Null", htEval, {}, ImpVariant::null(), ImpVariant::null()},
        {"regexeval", htRegexEval, [](TImpHelper *h) { h->fFind = "^(\\d+)$"; h->fReplace = "$1/100"; },
         ImpVariant(QStringLiteral("1250")), ImpVariant(12.5)},
        {"regexeval no match", htRegexEval, [](TImpHelper *h) { h->fFind = "^(\\d+)$"; h->fReplace = "$1/100"; },
         ImpVariant(QStringLiteral("12,5")), ImpVariant(QStringLiteral("12,5"))},
        {"userdefined does nothing", htUserDefined, [](TImpHelper *h) { h->fUDName = "x"; },
         ImpVariant(QStringLiteral("a")), ImpVariant(QStringLiteral("a"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench per case, since helpers stay on a field and would otherwise add up from row
        // to row.
        Bench b;
        // Split uses the group as a piece number, so it needs digits there; the other kinds just
        // insert it as text.
        b.zone->fActiveZoneGroupIdentifier = c.type == htSplit ? QStringLiteral("3") : QStringLiteral("EUR");
        TImpZoneField *f = b.field("f", iftString);
        TImpHelper *h = b.helper(f, c.type);
        // Rows written with {} have an empty function, which would throw if called.
        if (c.setup)
            c.setup(h);
        const ImpVariant out = b.apply(f, c.in);
        // Checked apart from the value, so that an evaluated 36 returned as text would not pass
        // for the number.
        EXPECT_EQ(out.type(), c.out.type()) << out.debugText().toStdString();
        EXPECT_TRUE(out.equals(c.out)) << out.debugText().toStdString();
    }
}

TEST(FieldHelpers, OnlyTheHelpersOfTheMomentApplyInListOrder)
{
    Bench b;
    TImpZoneField *f = b.field("f", iftString);
    b.helper(f, htTrim, hwAfterRead);
    TImpHelper *up = b.helper(f, htUpper, hwBeforePost);
    TImpHelper *pad = b.helper(f, htLeftPad, hwAfterRead);
    pad->fPadChar = '*';
    pad->fPadLength = 4;
    Q_UNUSED(up);
    // The order shows in the result: trimming gives "ab" and padding then gives "**ab". Padding
    // first would leave " ab " alone, as it already has four characters, and the result would be
    // "ab".
    EXPECT_EQ(b.apply(f, ImpVariant(QStringLiteral(" ab "))).text(), "**ab");
    // Only the upper helper belongs to this moment, so the spaces stay and nothing is padded.
    EXPECT_EQ(b.apply(f, ImpVariant(QStringLiteral(" ab ")), hwBeforePost).text(), " AB ");
    EXPECT_EQ(b.apply(f, ImpVariant(QStringLiteral(" ab ")), hwNone).text(), " ab ");
}

TEST(FieldHelpers, NumbersGoBackToTheirEntryTypeAndNullStaysNull)
{
    Bench b;
    TImpZoneField *f = b.field("f", iftFloat);
    b.helper(f, htRound2);
    // A half goes to the even digit: 2.345 gives 2.34, while 2.355 gives 2.36.
    EXPECT_TRUE(b.apply(f, ImpVariant(2.345)).equals(ImpVariant(2.34)));
    EXPECT_EQ(b.apply(f, ImpVariant(2.355)).type(), ImpVariant::Type::Double);
    EXPECT_DOUBLE_EQ(b.apply(f, ImpVariant(2.355)).toDouble(), 2.36);

    Bench r8;
    TImpZoneField *g = r8.field("g", iftFloat);
    r8.helper(g, htRound8);
    // Four decimals are left by this kind: 1.23456789 becomes 1.2346.
    EXPECT_DOUBLE_EQ(r8.apply(g, ImpVariant(1.23456789)).toDouble(), 1.2346);

    // A regex on a double works on its text and the result reads back as a double.
    Bench t;
    TImpZoneField *h = t.field("h", iftFloat);
    TImpHelper *re = t.helper(h, htRegex);
    re->fFind = "5$";
    re->fReplace = "7";
    // The steps are 1.25, "1.25", "1.27" and then 1.27 as a double, so the pattern sees the
    // decimal point as a dot.
    EXPECT_TRUE(t.apply(h, ImpVariant(1.25)).equals(ImpVariant(1.27)));
    // An integer too; a text that no longer reads as a number gives Null.
    re->fFind = "^";
    re->fReplace = "z"; // ("x12" would read as hexadecimal)
    EXPECT_TRUE(t.apply(h, ImpVariant(12)).isNull());
    // A helper that leaves Null keeps Null, whatever the entry type: a missing
    // amount is not 0 and a missing flag is not the empty text.
    re->fFind = "^.*$";
    re->fReplace = "";
    // Runs after the regex on the same field. The regex empties the text and the lookup then
    // searches an empty table; finding nothing, it leaves Null for a double, an integer and a
    // boolean alike.
    TImpHelper *lookup = t.helper(h, htLookup);
    TImpLookupTable table;
    table.FName = QStringLiteral("t");
    lookup->fLookup = &table;
    for (const ImpVariant &in : {ImpVariant(1.5), ImpVariant(7), ImpVariant(true)}) {
        SCOPED_TRACE(in.debugText().toStdString());
        EXPECT_TRUE(t.apply(h, in).isNull());
    }
    // Booleans become "true"/"false" for the text kinds and are read back.
    Bench u;
    TImpZoneField *k = u.field("k", iftBoolean);
    TImpHelper *flip = u.helper(k, htRegex);
    flip->fFind = "^false$";
    flip->fReplace = "oui";
    // False becomes "false", the regex makes it "oui", and that reads back as true. In the next
    // line "true" does not match the pattern and comes back unchanged.
    EXPECT_TRUE(u.apply(k, ImpVariant(false)).equals(ImpVariant(true)));
    EXPECT_TRUE(u.apply(k, ImpVariant(true)).equals(ImpVariant(true)));
}

TEST(FieldHelpers, LookupConcatLogAndTableLookup)
{
    Bench b;
    TImpZoneField *f = b.field("f", iftString);
    TImpLookupTable table;
    table.FName = QStringLiteral("pays");
    table.SetValue(QStringLiteral("FR"), ImpVariant(QStringLiteral("France")));
    TImpHelper *h = b.helper(f, htLookup);
    h->fLookup = &table;
    // Keys of a lookup table are found whatever their case: "fr" hits "FR".
    EXPECT_EQ(b.apply(f, ImpVariant(QStringLiteral("fr"))).text(), "France");
    b.imp.currligne = 6;
    // A failed lookup gives Null and logs the miss. With `fKeepIfLookupFail` set, the value that
    // was searched for is kept instead.
    EXPECT_TRUE(b.apply(f, ImpVariant(QStringLiteral("XX"))).isNull());
    EXPECT_EQ(b.log.last(), "6: Zone Z : correspondance non trouvée dans \"pays\" pour la valeur \"XX\"");
    h->fKeepIfLookupFail = true;
    EXPECT_EQ(b.apply(f, ImpVariant(QStringLiteral("XX"))).text(), "XX");

    Bench c;
    TImpZoneField *first = c.field("first", iftString);
    TImpZoneField *second = c.field("second", iftString);
    TImpHelper *cat = c.helper(first, htConcat);
    cat->fSecondZoneField = second;
    cat->fReplace = QStringLiteral(" / ");
    // The helper reads the second field's value at the time it is applied, so setting it between
    // calls is enough to change the result.
    second->Value = ImpVariant(QStringLiteral("B"));
    EXPECT_EQ(c.apply(first, ImpVariant(QStringLiteral("A"))).text(), "A / B");
    // The separator appears only between two texts that are not empty, so either side alone comes
    // out bare. Null on the second side is different from empty: it makes the whole result Null.
    EXPECT_EQ(c.apply(first, ImpVariant(QString())).text(), "B");
    second->Value = ImpVariant(QString());
    EXPECT_EQ(c.apply(first, ImpVariant(QStringLiteral("A"))).text(), "A");
    second->Value = ImpVariant::null();
    EXPECT_TRUE(c.apply(first, ImpVariant(QStringLiteral("A"))).isNull());

    Bench l;
    TImpZoneField *g = l.field("g", iftString);
    TImpHelper *logger = l.helper(g, htLog);
    logger->fLogPrefix = QStringLiteral(">");
    for (const auto &[in, shown] : std::vector<std::pair<ImpVariant, QString>>{
             {ImpVariant(QStringLiteral("txt")), "txt"},
             {ImpVariant(12), "12"},
             {ImpVariant(true), "True"},
             {ImpVariant(1.5), "1.5"},
             {ImpVariant::null(), " UNKNOWN vartype 1"},
             {ImpVariant::date(45000), " UNKNOWN vartype 7"}}) {
        // Logging must not change the value, including the types it cannot print. For those, here
        // Null and a date, the message gives only the number of the variant type.
        EXPECT_TRUE(l.apply(g, in).equals(in));
        EXPECT_EQ(l.log.last(), "LogHelper: Z>.g: " + shown);
    }

    Bench t;
    TImpZoneField *code = t.field("code", iftString);
    auto *tab = new TImpTable;
    tab->fname = QStringLiteral("Rates");
    tab->vt = std::make_unique<ImpMemTable>();
    tab->vt->addColumn(QStringLiteral("key"), iftString, 10);
    tab->vt->addColumn(QStringLiteral("rate"), iftFloat);
    // Rows are filled by column number, in the order of the addColumn() calls: 0 is the key, 1 the
    // rate.
    const int row = tab->vt->appendRow();
    tab->vt->setValue(row, 0, ImpVariant(QStringLiteral("A1")));
    tab->vt->setValue(row, 1, ImpVariant(0.5));
    t.imp.Tables.Add(tab);
    TImpHelper *tl = t.helper(code, htTableLookup);
    tl->fTable = QStringLiteral("rates");
    tl->fKeyField = QStringLiteral("key");
    tl->fValueField = QStringLiteral("rate");
    // The table is found whatever the case of its name, "rates" for "Rates". The rate is a double,
    // but the value came in as text, so it goes back as the text "0.5".
    EXPECT_TRUE(t.apply(code, ImpVariant(QStringLiteral("A1"))).equals(ImpVariant(QStringLiteral("0.5"))));
    EXPECT_EQ(t.apply(code, ImpVariant(QStringLiteral("a1"))).text(), "a1"); // keys compare exactly
    EXPECT_EQ(t.log.last(), "0: Zone Z : correspondance non trouvée dans \"Rates\" pour la valeur \"a1\"");
    tl->fTable = QStringLiteral("nosuch");
    // Unlike the plain lookup, a miss keeps the value here, and so does an unknown table. An
    // unknown column in a table that exists raises an exception instead.
    EXPECT_EQ(t.apply(code, ImpVariant(QStringLiteral("A1"))).text(), "A1");
    tl->fTable = QStringLiteral("Rates");
    tl->fValueField = QStringLiteral("nocolumn");
    EXPECT_EQ(errorOf([&] { t.apply(code, ImpVariant(QStringLiteral("A1"))); }),
              "Helper tablelookup de Z.code : colonne nocolumn inconnue dans la table Rates");
}

TEST(FieldHelpers, EvalErrorsNameExpressionZoneAndField)
{
    Bench b;
    TImpZoneField *f = b.field("amount", iftString);
    b.helper(f, htEval);
    // The message carries the expression, then zone and field, so the faulty amount can be found
    // in the filter.
    EXPECT_EQ(errorOf([&] { b.apply(f, ImpVariant(QStringLiteral("2*x"))); }),
              "Helper.eval: Undefined identifier \"x\" - 2*x - Z.amount");
    Bench r;
    TImpZoneField *g = r.field("amount", iftString);
    TImpHelper *h = r.helper(g, htRegexEval);
    h->fFind = "^(.*)$";
    h->fReplace = "$1/0";
    r.imp.currligne = 4;
    // The expression is shown after the group was filled in, "3/0" and not "$1/0". The leading 5
    // is the row counted from one, with `currligne` at 4.
    EXPECT_EQ(errorOf([&] { r.apply(g, ImpVariant(QStringLiteral("3"))); }),
              "5: Helper.regexeval: Floating point division by zero - 3/0 - Z.amount");
}

TEST(FieldHelpers, CodeHelperRunsAPascalScriptOnTheValue)
{
    InstallPascalScripts();
    Files files;
    TImporter imp;
    TImpLevel *droits = imp.AddLevel(nullptr, QStringLiteral("droits"));
    imp.AddFieldDef(droits, QStringLiteral("amount"), iftFloat, "M");
    imp.AddFieldDef(droits, QStringLiteral("flag"), iftBoolean, "F");
    // The first script turns 3 into the text '12,5' and divides by zero for any other value, so
    // the second line fails while it runs. The second script sets the flag to Null on both lines.
    // The condition "always" starts a record on each line.
    loadFilter(imp, files,
               QStringLiteral("<f><filter type=\"csv\" delim=\";\"/><zones>"
                              "<zone name=\"Z\" level=\"droits\" col=\"1\">"
                              "<field name=\"amount\" col=\"1\"><helper type=\"code\" when=\"afterread\">"
                              "var z: Integer; begin z := 0; if value = 3 then value := '12,5' else value := 1 div z; end"
                              "</helper></field>"
                              "<field name=\"flag\" col=\"2\"><helper type=\"code\" when=\"afterread\">"
                              "begin value := Null; end</helper></field>"
                              "<newrec><condition type=\"always\"/></newrec></zone></zones></f>"));
    imp.AddFileName(files.write(QStringLiteral("a.csv"), "3;oui\n4;oui\n"));
    Recorder r;
    EXPECT_EQ(r.run(imp), prsOk);
    // The compiler is shared by the whole program. It is reset before the assertions, as a failing
    // ASSERT leaves the test at once and would keep it installed for the tests that follow.
    setScriptCompiler({});
    // The text the script left reads back as the double; the failing script
    // is logged and its value taken as it stands; Null stays Null.
    ASSERT_EQ(r.records.size(), 2);
    // The flag does not appear in the record at all: Null left by its script is not turned into
    // false.
    EXPECT_EQ(r.records.at(0), "Z #1: amount=12.5");
    EXPECT_EQ(r.records.at(1), "Z #2: amount=4");
    bool logged = false;
    // The exact wording is left open; a line that names the zone and contains " at " is enough to
    // show that the failed script was reported.
    for (const QString &line : r.log)
        logged = logged || (line.startsWith(QStringLiteral("Zone Z: ")) && line.contains(QStringLiteral(" at ")));
    EXPECT_TRUE(logged) << r.log.join(QLatin1Char('\n')).toStdString();
}

TEST(FieldValue, TypedReadingOfDelimitedText)
{
    struct Case {
        const char *text;
        impFieldType type;
        ImpVariant expected;
    };
    // Empty text gives false for a boolean but Null for dates and numbers, and only "NULL" makes a
    // boolean Null. Numbers take a comma or a dot, with digits allowed to be missing on one side:
    // "-,5" is -0.5. "$1F" is hexadecimal, 16 + 15 = 31. An inner space, an unfinished exponent
    // and 1e400, beyond the range of a double, give Null.
    const Case cases[] = {
        {"Oui", iftBoolean, ImpVariant(true)},
        {" YES", iftBoolean, ImpVariant(true)},
        {"T", iftBoolean, ImpVariant(true)},
        {"no", iftBoolean, ImpVariant(false)},
        {"", iftBoolean, ImpVariant(false)},
        {"NULL", iftBoolean, ImpVariant::null()},
        {"20240229", iftDate, ImpVariant::date(QDate(2024, 2, 29))},
        {"31/01/2024", iftDate, ImpVariant::date(QDate(2024, 1, 31))},
        {"29.02.2024", iftDate, ImpVariant::null()},
        {"", iftDate, ImpVariant::null()},
        {"", iftInteger, ImpVariant::null()},
        {"", iftFloat, ImpVariant::null()},
        {" 12 ", iftString, ImpVariant(QStringLiteral("12"))},
        {"$1F", iftInteger, ImpVariant(31)},
        {"1 234,5", iftFloat, ImpVariant::null()},
        {"1234,5", iftFloat, ImpVariant(1234.5)},
        {"5.", iftFloat, ImpVariant(5.0)},
        {"-,5", iftFloat, ImpVariant(-0.5)},
        {"+1e3", iftFloat, ImpVariant(1000.0)},
        {"1e", iftFloat, ImpVariant::null()},
        {"1e400", iftFloat, ImpVariant::null()},
        {"0.1", iftFloat, ImpVariant(0.1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The text under test is the second field of the line, so an empty text still leaves a
        // field to read, not a missing one.
        Bench b(QByteArray("x;") + c.text);
        TImpZoneField *f = b.field("f", c.type, 2);
        const ImpVariant v = b.imp.ValueForZoneField(f);
        EXPECT_EQ(v.type(), c.expected.type()) << v.debugText().toStdString();
        EXPECT_TRUE(v.equals(c.expected)) << v.debugText().toStdString();
    }
    Bench bad("x;2024-02-30");
    // A date in a known form with an impossible day raises an exception, whereas a form that is
    // not known, such as "29.02.2024", gives Null.
    EXPECT_EQ(errorOf([&] { bad.imp.ValueForZoneField(bad.field("d", iftDate, 2)); }),
              "Argument incorrect pour le codage de la date");

    // Read as text whatever the type, trimmed; a forced value wins; a type
    // the engine can't read is refused.
    Bench t("x; Abc ");
    TImpZoneField *n = t.field("n", iftInteger, 2);
    n->ReadAsString = true;
    EXPECT_EQ(t.imp.ValueForZoneField(n).text(), "Abc");
    n->forcedvalue = ImpVariant(5);
    // The forced 5 is returned as an integer although `ReadAsString` is still set, so neither the
    // line nor that flag counts any more.
    EXPECT_TRUE(t.imp.ValueForZoneField(n).equals(ImpVariant(5)));
    TImpZoneField *odd = t.field("odd", iftNull, 2);
    EXPECT_EQ(errorOf([&] { t.imp.ValueForZoneField(odd); }), "ValueForZoneField: Type de champ Null non géré Z.odd");
}

TEST(FieldValue, PositionTestWithNegationCaseAndHelpers)
{
    Bench b("x; Total ;abc");
    TImpZoneField *f = b.field("f", iftString);
    struct Case {
        const char *expression;
        int col;
        bool expected;
    };
    // A prefix is recognised only at the very start, and just one of them. "!/i/^total$" looks for
    // a literal "/i/" before the start of the text, which cannot match, so the negation gives
    // true. "/i/!^total$" fails in the same way but without negation, so it gives false.
    const Case cases[] = {
        {"^Total$", 2, true},       // the text is trimmed
        {"^total$", 2, false},
        {"/i/^total$", 2, true},
        {"!^total$", 2, true},
        {"!/i/^total$", 2, true},  // after "!", "/i/" is part of the pattern
        {"/i/!^total$", 2, false}, // after "/i/", "!" is part of the pattern
        {"^$", 9, true},           // past the last field: empty
        {"^a.c$", 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(b.imp.TestRegexAtPos(b.zone, QString::fromUtf8(c.expression), c.col, 0, 0, hwNone, nullptr),
                  c.expected);
    }
    // The helpers of the moment apply to the text first.
    b.helper(f, htUpper, hwAfterHeaderRead);
    // The column comes from the argument, 3 here, although the field that owns the helpers starts
    // at column 1; only its helper list is used. For the other moment "abc" is not raised to
    // capitals, so the same pattern fails.
    EXPECT_TRUE(b.imp.TestRegexAtPos(b.zone, QStringLiteral("^ABC$"), 3, 0, 0, hwAfterHeaderRead, &f->fHelpers));
    EXPECT_FALSE(b.imp.TestRegexAtPos(b.zone, QStringLiteral("^ABC$"), 3, 0, 0, hwAfterRead, &f->fHelpers));
    // A row before the first gives the empty text.
    EXPECT_TRUE(b.imp.TestRegexAtPos(b.zone, QStringLiteral("^$"), 1, 0, -1, hwNone, nullptr));
}
