// The filter scripts' environment: compiling through the engine's door, the
// engine's functions and their name forms, the field variables, "value", and the
// caller's own declarations.

#include "importengine/zelImporter.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "platform/script/ScriptFormat.h"
#include "platform/ui/Dialogs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace kest::importengine;

// Lives in the global namespace beside QString, where googletest finds it by argument-dependent
// lookup. A failed comparison then shows the text in quotes instead of a list of character codes.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The model that the tests share: two top-level levels with one zone each, four globals, an option
// and a lookup table. googletest builds a new object for each test, so changes to imp stay in the
// test that made them, but CurrentImporter and CurrentZone live outside the object and are set and
// cleared by hand.
class ImporterScripts : public ::testing::Test
{
protected:
    TImporter imp;
    TImpLevel *droits = nullptr;
    TImpLevel *other = nullptr;
    TImpZone *zone = nullptr;      // level droits
    TImpZone *elsewhere = nullptr; // level other
    // Registered with imp by address in SetUp. A test can assign one of them at any time and the
    // next script reads the new value, and what a script writes is seen here without asking the
    // importer.
    ImpVariant gstr1, gint1, filename;
    bool flag = false;
    QStringList logs;

    void SetUp() override
    {
        // Puts the Pascal compiler behind CompileScript and LoadFilter, so it has to come before
        // the first script is compiled.
        InstallPascalScripts();
        kest::ui::Dialogs::resetScript();
        droits = imp.AddLevel(nullptr, QStringLiteral("droits"));
        other = imp.AddLevel(nullptr, QStringLiteral("other"));
        def(droits, "title", iftString);
        def(droits, "qty", iftInteger);
        def(droits, "amountpaid", iftFloat);
        def(droits, "dat1", iftDate);
        // A definition without a script variable: scripts reach Boolean fields through GetBoolean,
        // PutBoolean and PutString only by name.
        def(droits, "isblackbox", iftBoolean);
        def(droits, "code", iftString);
        def(other, "note", iftString);
        // The hyphen cannot stand in a Pascal identifier, so this definition gets no variable
        // either.
        def(other, "lastname-bis", iftString);
        imp.AddGlobalField(QStringLiteral("gstr1"), iftString, &gstr1);
        imp.AddGlobalField(QStringLiteral("gint1"), iftInteger, &gint1);
        imp.AddGlobalField(QStringLiteral("filename"), iftString, &filename);
        // Backed by a plain bool, where the other three globals are backed by variants.
        imp.AddGlobalField(QStringLiteral("flag"), iftBoolean, &flag);
        // Assigned after the registration on purpose of order: the importer holds the address, so
        // scripts still read "statement.csv".
        filename = ImpVariant(QStringLiteral("statement.csv"));
        auto *mode = new TImpOption;
        mode->fname = QStringLiteral("mode");
        mode->ftype = iftString;
        mode->value = ImpVariant(QStringLiteral("fast"));
        imp.Options.Add(mode);
        auto *sprd = new TImpLookupTable;
        // The percent sign belongs to the table's own name. A global is registered without it, and
        // there the sign is only the prefix that scripts write.
        sprd->FName = QStringLiteral("%sprd");
        sprd->SetValue(QStringLiteral("12"), ImpVariant(QStringLiteral("SACEM")));
        sprd->SetValue(QStringLiteral("58"), ImpVariant(QStringLiteral("SDRM")));
        // The odd entry of the table: its key holds an equals sign and its value is a number, not
        // text. The lookup tests use it to show where a key is cut and how a dump prints it.
        sprd->SetValue(QStringLiteral("k=v"), ImpVariant(7));
        imp.LookupTables.Add(sprd);
        zone = addZone("rights", droits, nullptr, {"title", "qty", "amountpaid", "dat1", "isblackbox", "code"});
        elsewhere = addZone("notes", other, nullptr, {"note"});
        // Debug lines get the prefix "D ", so one list keeps the order of all lines and still
        // tells the two kinds apart. The indent is dropped.
        imp.OnLog = [this](TImporter *, const QString &m, bool debug, int) { logs << (debug ? "D " : "") + m; };
        // The script functions take no importer or zone argument; they work on these two globals.
        // With no current zone, plain field names find nothing.
        CurrentImporter = &imp;
        CurrentZone = zone;
    }

    void TearDown() override
    {
        // imp and its zones go away with the fixture right after this, and the globals would
        // otherwise still point at them when the next test starts.
        CurrentImporter = nullptr;
        CurrentZone = nullptr;
    }

    TImpFieldDef *def(TImpLevel *level, const char *name, impFieldType type)
    {
        // The null is given a pointer type because the last parameter takes text as well, as in
        // the step limit tests.
        return imp.AddFieldDef(level, QString::fromLatin1(name), type, static_cast<void *>(nullptr));
    }

    // Builds a zone by hand, as a loaded filter would hold it. The definitions are looked up by
    // name alone, without the level, so def() must have run for each name first. The order of the
    // calls matters too: the zone joins the end of imp.Zones, and the level search depends on
    // which zone of a level comes last.
    TImpZone *addZone(const char *name, TImpLevel *level, TImpZone *parent, std::initializer_list<const char *> fields)
    {
        auto *z = new TImpZone;
        z->fname = QString::fromLatin1(name);
        z->fLevel = level;
        z->fParent = parent;
        z->fImporter = &imp;
        for (const char *f : fields) {
            auto *zf = new TImpZoneField;
            zf->fFieldDef = imp.FindFieldDef(QString::fromLatin1(f));
            zf->fZone = z;
            // All four value slots start as Null, so a test that fills one slot can tell from the
            // answer which slot a function read.
            zf->Value = ImpVariant::null();
            zf->OldValue = ImpVariant::null();
            zf->LastLineValue = ImpVariant::null();
            zf->LastNonEmptyValue = ImpVariant::null();
            z->fFields.Add(zf);
        }
        imp.Zones.Add(z);
        return z;
    }

    // The tests use the result without checking it, so the name must be one that was given to
    // addZone for this zone.
    TImpZoneField *field(TImpZone *z, const char *name) { return z->FindFieldByName(QString::fromLatin1(name)); }

    TImpPascalScript *compileScript(const QString &source)
    {
        // The name passed here is what compile and run-time messages quote. A source that does not
        // compile leaves through EImporterException; from() gives the Pascal class, whose script()
        // and error position the tests need.
        return TImpPascalScript::from(CompileScript(imp, QStringLiteral("la zone rights.OnPost"), source));
    }

    /// Runs "var r: Variant; begin r := <expression>; end." and shows r, or "error: <text>".
    QString eval(const QString &expression)
    {
        // arg() fills only the %1 of this template and does not look into the inserted text again,
        // so names such as '%gint1' reach the script unchanged.
        TImpPascalScript *s = compileScript(QStringLiteral("var r: Variant;\nbegin\n  r := %1;\nend.").arg(expression));
        // Only run-time errors come back as text. A compile error is thrown by the line above and
        // fails the test.
        if (!s->execute())
            return QStringLiteral("error: ") + s->errorText();
        // Reads the engine's own value instead of going through an ImpVariant, so the type is kept
        // for the conversion to text below.
        const kest::script::Value v = s->script()->variable(s->script()->variableIndex(QStringLiteral("r")));
        // Null is shown apart from the empty text, which the expected values write as "".
        if (v.isNull())
            return QStringLiteral("<Null>");
        // Fixed settings keep the expected texts independent of the machine's locale: 2.5 has a
        // point, and dates read day/month/year.
        return kest::script::toString(v, kest::script::FormatSettings::english());
    }

    /// Runs statements; "" when they ran, the error text otherwise.
    QString run(const QString &statements)
    {
        TImpPascalScript *s = compileScript(QStringLiteral("begin\n  %1\nend.").arg(statements));
        return s->execute() ? QString() : s->errorText();
    }
};

} // namespace

TEST_F(ImporterScripts, CompileErrorsNameTheScriptAndShowTheFaultyRow)
{
    try {
        // The name is the caller's free text and follows "Erreur de compilation pour" as it
        // stands. The unknown name is on row 3, and the message repeats that row with its two
        // leading blanks.
        CompileScript(imp, QStringLiteral("la zone rights.OnPost"),
                      QStringLiteral("begin\n  title := 'x';\n  nosuch;\nend."));
        FAIL() << "compiled";
    } catch (const EImporterException &e) {
        EXPECT_EQ(e.message(), "Erreur de compilation pour la zone rights.OnPost\r\n"
                               "3: Unknown identifier 'nosuch' :   nosuch;\r\n");
    }
}

TEST_F(ImporterScripts, FieldVariablesFollowTheDefinitionsAndValueIsAVariant)
{
    // None of these names is declared in the source: the fields come from the definitions and
    // "value" is added as a Variant. Each line uses its variable by its own type, so a wrong type
    // would stop the compile or change a result below.
    TImpPascalScript *s = compileScript(QStringLiteral(
        "begin\n"
        "  title := UpperCase(Trim(title));\n"
        "  qty := qty + 1;\n"
        "  amountpaid := amountpaid / 2;\n"
        "  dat1 := dat1 + 1;\n"
        "  value := value + '!';\n"
        "end."));
    EXPECT_TRUE(s->hasVariable("title"));
    EXPECT_TRUE(s->hasVariable("note"));       // every definition, of any level
    EXPECT_FALSE(s->hasVariable("isblackbox")); // Boolean fields have none
    EXPECT_FALSE(s->hasVariable("lastname-bis"));
    // Variables are fed between compiling and running. Blanks are trimmed and letters raised for
    // title; qty goes from 41 to 42, amountpaid from 3.0 to 1.5, and dat1 from day 45000 to 45001.
    s->setVariable("title", ImpVariant(QStringLiteral("  le temps ")));
    s->setVariable("qty", ImpVariant(41));
    s->setVariable("amountpaid", ImpVariant(3.0));
    s->setVariable("dat1", ImpVariant::date(45000));
    s->setVariable("value", ImpVariant(QStringLiteral("v")));
    ASSERT_TRUE(s->execute()) << s->errorText().toStdString();
    EXPECT_EQ(s->variable("title").text(), "LE TEMPS");
    EXPECT_EQ(s->variable("qty").toInt(), 42);
    EXPECT_EQ(s->variable("amountpaid").toDouble(), 1.5);
    EXPECT_EQ(s->variable("dat1").toDouble(), 45001);
    EXPECT_EQ(s->variable("value").text(), "v!");
    // A run the host feeds nothing starts from empty values; Null gives the type's empty value.
    s->setVariable("qty", ImpVariant::null());
    ASSERT_TRUE(s->execute());
    // The first run left 42 and "LE TEMPS" behind. Neither carries over: Null became 0 and 0 + 1
    // is 1, and title, which was not fed again, is empty.
    EXPECT_EQ(s->variable("qty").toInt(), 1);
    EXPECT_EQ(s->variable("title").text(), "");

    try {
        CompileScript(imp, QStringLiteral("x"), QStringLiteral("begin isblackbox := True; end."));
        FAIL() << "a Boolean field got a variable";
    } catch (const EImporterException &e) {
        EXPECT_TRUE(e.message().contains("Unknown identifier 'isblackbox'"));
    }
}

TEST_F(ImporterScripts, ReadersFindGlobalsOptionsAndFieldsByTheirNameForms)
{
    // Every slot filled here gets its own text, so the answer shows which one a suffix selects.
    TImpZoneField *title = field(zone, "title");
    title->Value = ImpVariant(QStringLiteral("Now"));
    title->OldValue = ImpVariant(QStringLiteral("Before"));
    title->LastLineValue = ImpVariant(QStringLiteral("Line end"));
    TImpZoneField *qty = field(zone, "qty");
    qty->Value = ImpVariant(5);
    // Tells the two readers apart: GetString follows ".lastnonempty" and writes 9 as text, while
    // GetInteger answers 5, the current value.
    qty->LastNonEmptyValue = ImpVariant(9);
    field(zone, "amountpaid")->Value = ImpVariant(2.5);
    // A date is a count of days with the time as its fraction: day 45000 is 15 March 2023, and
    // 0.25 of a day is six hours.
    field(zone, "dat1")->Value = ImpVariant::date(45000.25);
    field(zone, "isblackbox")->Value = ImpVariant(true);
    field(elsewhere, "note")->Value = ImpVariant(QStringLiteral("remote"));

    // The first character chooses the source: "%" a global, "+" an option, "#" a level and field,
    // otherwise a field of the current zone. An unknown field or one of an unsuitable type reads
    // as empty or 0, but an unknown or wrongly typed global or option raises an error. GetString
    // accepts an Integer field, as with qty, yet not a Float one. An unknown suffix such as
    // ".anything" falls back to the current value.
    const struct { const char *expression; const char *expected; } cases[] = {
        {"GetString('%FileName')", "statement.csv"},
        {"GetString('+Mode')", "fast"},
        {"GetString('title')", "Now"},
        {"GetString('TITLE.old')", "Before"},
        {"GetString('title.lastline')", "Line end"},
        {"GetString('title.anything')", "Now"},
        {"GetString('qty.lastnonempty')", "9"},
        {"GetInteger('qty.lastnonempty')", "5"},
        {"GetInteger('qty')", "5"},
        {"GetString('amountpaid')", ""},
        {"GetFloat('amountpaid')", "2.5"},
        {"GetFloat('title')", "0"},
        {"GetDate('dat1')", "15/03/2023 06:00:00"},
        {"GetBoolean('isblackbox')", "True"},
        {"GetInteger('')", "0"},
        {"GetInteger('   ')", "0"},
        {"GetString('')", ""},
        {"GetString('nosuch')", ""},
        {"GetString('#other.note')", "remote"},
        {"GetString('#OTHER.note')", "remote"},
        {"GetInteger('#droits.qty')", "0"},  // only GetString reads "#" names
        {"GetString('%gint1')", "error: Type de champ incorrect pour gint1. Attendu : String, Effectif : Integer"},
        {"GetString('%nosuch')", "error: Champ global inconnu : nosuch"},
        {"GetInteger('+nosuch')", "error: Option inconnue : nosuch"},
        {"GetInteger('+mode')", "error: Type inconnu pour l'option mode. Attendu : Integer, effectif : String"},
        {"GetString('#nolevel.note')", "error: codeGetString: unknown level \"#nolevel\" (wanted \"#nolevel.note\")"},
        {"GetInteger('%gint1')", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(eval(QString::fromUtf8(c.expression)), QString::fromUtf8(c.expected));
    }
    // Level names compare exactly, after the name is lower-cased: a level spelled
    // with a capital is out of reach.
    imp.AddLevel(nullptr, QStringLiteral("Droits2"));
    // "#OTHER.note" works above because that level is itself spelled in small letters. Here the
    // lower-cased "droits2" differs from "Droits2", and the message shows the lowered form.
    EXPECT_EQ(eval("GetString('#Droits2.title')"),
              "error: codeGetString: unknown level \"#droits2\" (wanted \"#droits2.title\")");
}

TEST_F(ImporterScripts, WritersCheckTheFieldTypeAndMarkFieldsPostable)
{
    TImpZoneField *title = field(zone, "title");
    title->Value = ImpVariant(QStringLiteral("Song"));
    // The suffix sends the text to fCodeType and leaves the value alone, but the field still
    // counts as postable afterwards.
    EXPECT_EQ(run("PutString('title.codetype', 'ISWC');"), "");
    EXPECT_EQ(title->fCodeType, "ISWC");
    EXPECT_EQ(title->Value.text(), "Song");
    EXPECT_TRUE(title->IsPostable);

    // PutString also serves Boolean fields: "oui" becomes True, and the word "null" empties the
    // field instead of being stored as text.
    EXPECT_EQ(run("PutString('isblackbox', 'oui');"), "");
    EXPECT_TRUE(field(zone, "isblackbox")->Value.toBool());
    EXPECT_EQ(run("PutString('isblackbox', 'null');"), "");
    EXPECT_TRUE(field(zone, "isblackbox")->Value.isNull());

    // Writing is stricter than reading: GetString gives the text of qty, while PutString refuses
    // an Integer field.
    EXPECT_EQ(run("PutString('qty', '1');"), "codePutString: qty is not of type String");
    EXPECT_EQ(run("PutString('nosuch', '1');"), "codePutString: field \"nosuch\" not found");
    // PutBoolean looks for the whole text, sign included, as a field name. The global flag is
    // registered and still not found.
    EXPECT_EQ(run("PutBoolean('%flag', True);"), "codePutBoolean: %flag not found");
    // Suffixes of the readers do not exist here; "qty.old" is taken as one name, so an old value
    // cannot be changed this way.
    EXPECT_EQ(run("PutInteger('qty.old', 3);"), "codePutInteger: qty.old not found");
    EXPECT_EQ(run("PutFloat('title', 3);"), "codePutFloat: title is not of type Float");

    EXPECT_EQ(run("PutInteger('QTY', 7); PutFloat('amountpaid', 1.25); PutDate('dat1', 45001); PutBoolean('isblackbox', False);"), "");
    EXPECT_EQ(field(zone, "qty")->Value.toInt(), 7);
    EXPECT_EQ(field(zone, "amountpaid")->Value.toDouble(), 1.25);
    // The script passes a plain number, and PutDate is what makes it a date in the field.
    EXPECT_EQ(field(zone, "dat1")->Value.type(), ImpVariant::Type::Date);
    EXPECT_FALSE(field(zone, "isblackbox")->Value.toBool());
    EXPECT_TRUE(field(zone, "qty")->IsPostable);

    // Through "#" the field is written but not marked postable.
    TImpZoneField *note = field(elsewhere, "note");
    // Both forms reach fields by their level instead of through the current zone, which is rights
    // all along.
    EXPECT_EQ(run("PutString('#other.note', 'n'); PutDate('#droits.dat1', 2);"), "");
    EXPECT_EQ(note->Value.text(), "n");
    EXPECT_FALSE(note->IsPostable);
    // This message quotes the field without its level, while the one from GetString quotes the
    // full "#level.field" text.
    EXPECT_EQ(run("PutDate('#none2.dat1', 2);"), "codePutDate: unknown level \"#none2\" (wanted \"dat1\")");

    // Globals: a variant-backed global takes a variant of the function's type.
    EXPECT_EQ(run("PutString('%GSTR1', 'g'); PutInteger('%gint1', 3);"), "");
    EXPECT_EQ(gstr1.text(), "g");
    EXPECT_EQ(gint1.toInt(), 3);
    // The declared type of the global decides, not the value it holds. gstr1 is String, so an
    // integer is refused instead of converted.
    EXPECT_EQ(run("PutInteger('%gstr1', 3);"), "Type de champ incorrect pour gstr1. Attendu : Integer, Effectif : String");
    // Blank names write nothing.
    EXPECT_EQ(run("PutString('  ', 'x'); PutInteger('', 1);"), "");
}

TEST_F(ImporterScripts, IsNullOfFieldsAndIntegerGlobals)
{
    // A variant holding empty text is not a Null variant, yet IsNull counts it as null.
    field(zone, "title")->Value = ImpVariant(QString());
    field(zone, "code")->Value = ImpVariant(QStringLiteral("x"));
    // Only the old slot is filled, so IsNull('qty') answers True and IsNull('qty.old') False.
    field(zone, "qty")->OldValue = ImpVariant(2);
    gint1 = ImpVariant::null();
    // An unknown or blank name counts as null without an error. A global is read as an Integer, so
    // asking about the String global gstr1 raises a type error instead of answering.
    const struct { const char *expression; const char *expected; } cases[] = {
        {"IsNull('nosuch')", "True"},
        {"IsNull('')", "True"},
        {"IsNull('title')", "True"},
        {"IsNull('code')", "False"},
        {"IsNull('qty')", "True"},
        {"IsNull('qty.old')", "False"},
        {"IsNull('%gint1')", "True"},
        {"IsNull('%gstr1')", "error: Type de champ incorrect pour gstr1. Attendu : Integer, Effectif : String"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(eval(QString::fromUtf8(c.expression)), QString::fromUtf8(c.expected));
    }
}

TEST_F(ImporterScripts, TextAndNumberFunctions)
{
    droits->Serial = 17;
    // The regex options change more than the case rule. With 'i' the dot does not match the line
    // feed, so 'a.b' fails on A, line feed, B; with empty options it does match. Eval wants the
    // whole text to be a number, so '12abc' gives 0, while ' $10' is hexadecimal 16. DEval accepts
    // a decimal comma. The end of the regex error is the pattern library's own wording.
    const struct { const char *expression; const char *expected; } cases[] = {
        {"TestRegex('A'#10'B', 'a.b', 'i')", "False"},
        {"TestRegex('A'#10'B', 'A.B', '')", "True"},
        {"TestRegex('abc', 'B', 'i')", "True"},
        {"TestRegex('abc', 'B', 'x')", "False"},
        {"ReplaceRegex('2024-03-09', '(\\d+)-(\\d+)-(\\d+)', '$3/$2/$1', '')", "09/03/2024"},
        {"ReplaceRegex('aAa', 'a', '-', 'i')", "---"},
        {"Eval('12abc')", "0"},
        {"Eval(' $10')", "16"},
        {"DEval('3,5')", "3.5"},
        {"DEval('x')", "0"},
        {"power(2, -2)", "0.25"},
        {"power(3, 0)", "1"},
        {"power(1.5, 3)", "3.375"},
        {"GetLastSerial('DROITS')", "17"},
        {"GetLastSerial('nolevel')", "0"},
        {"TestRegex('a', '(', '')", "error: Expression régulière incorrecte \"(\" : missing closing parenthesis"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(eval(QString::fromUtf8(c.expression)), QString::fromUtf8(c.expected));
    }
}

TEST_F(ImporterScripts, LookupFunctionsLogUnknownTablesAndNeverOpenADialog)
{
    // Table names compare exactly, so '%SPRD' is unknown, but keys ignore case, so 'K=V' finds
    // "k=v". Indexes start at 0 and follow the order of entry. Index 2 returns "k": the key is cut
    // at its equals sign. Index 3 is past the end and gives the empty text, which a loop over the
    // keys can use as its stop.
    const struct { const char *expression; const char *expected; } cases[] = {
        {"Lookup_Get('%sprd', '12')", "SACEM"},
        {"VarIsNull(Lookup_Get('%sprd', '99'))", "True"},
        {"Lookup_Get('%SPRD', '12')", "-1"},
        {"lookup_count('%sprd')", "3"},
        {"lookup_count('nosuch')", "-1"},
        {"Lookup_HasKey('%sprd', 'K=V')", "True"},
        {"Lookup_GetKey('%sprd', 1)", "58"},
        {"Lookup_GetKey('%sprd', 2)", "k"},
        {"Lookup_GetKey('%sprd', 3)", ""},
        {"Lookup_GetKey('%sprd', -1)", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(eval(QString::fromUtf8(c.expression)), QString::fromUtf8(c.expected));
    }
    // An unknown table answers -1 and leaves a log line; it raises no error, so the script goes
    // on.
    EXPECT_TRUE(logs.contains("codeLookup_Get: Lookup table %SPRD not found"));
    EXPECT_TRUE(logs.contains("codeLookup_Count: Lookup table nosuch not found"));
    EXPECT_TRUE(logs.contains("Lookup_GetKey hors limite : [%sprd] 3 (max=2)"));
    // The dialog record was reset in SetUp, so an entry here could only come from the calls above.
    EXPECT_TRUE(kest::ui::Dialogs::shownTexts().isEmpty());

    // Scripts walk the keys until the empty text.
    logs.clear();
    EXPECT_EQ(run("Lookup_Set('%sprd', '99', 'GEMA'); Lookup_Set('%sprd', 'sacem', 1);\n"
                  "lookup_dump('%sprd');"), "");
    // New keys go to the end, so "99" comes after "58" and "k=v" instead of in sorted place. The
    // dump prints the whole key, unlike Lookup_GetKey.
    EXPECT_EQ(logs, (QStringList{"12 = SACEM", "58 = SDRM", "k=v = 7", "99 = GEMA", "sacem = 1"}));
    logs.clear();
    EXPECT_EQ(run("lookup_clear('%sprd'); lookup_dump('%sprd'); lookup_dump('x');"), "");
    EXPECT_EQ(logs, (QStringList{"Lookup table %sprd is empty", "codeLookup_Dump: Lookup table x not found"}));
}

TEST_F(ImporterScripts, ZoneAndFileFunctions)
{
    // Belongs to another level but hangs under rights, which shows that AbortThisLine works down
    // the zone tree and not by level.
    TImpZone *child = addZone("child", other, zone, {"note"});
    field(zone, "title")->Value = ImpVariant(QStringLiteral("t"));
    field(child, "note")->Value = ImpVariant(QStringLiteral("c"));
    imp.currligne = 41;
    droits->Serial = 3;
    EXPECT_EQ(run("AbortThisLine;"), "");
    EXPECT_TRUE(zone->IgnoreCurrentRec);
    EXPECT_TRUE(child->IgnoreCurrentRec);
    EXPECT_TRUE(field(child, "note")->Value.isNull());
    // The child's value moves to the old slot when it is emptied, so "title.old"-style reads still
    // find it.
    EXPECT_EQ(field(child, "note")->OldValue.text(), "c");
    // The serial reads 3 before and after the call, and the debug line below quotes the same
    // number.
    EXPECT_EQ(droits->Serial, 3);
    EXPECT_TRUE(logs.contains("D * droits.codeAbortThisLine (Line=41)"));
    EXPECT_TRUE(logs.contains("D Serial-- 3 [codeAbortThisLine]"));

    logs.clear();
    // Marks the record as open, so the False expected below proves that abortzone closed it.
    zone->isvalid = true;
    field(zone, "title")->Value = ImpVariant(QStringLiteral("kept"));
    // The empty name means the current zone and does the work. The unknown name changes nothing
    // and adds two log lines, the call and the complaint.
    EXPECT_EQ(run("abortzone(''); abortzone('nosuch'); log('normal'); debug('detail');"), "");
    EXPECT_FALSE(zone->isvalid);
    EXPECT_TRUE(zone->ZoneIsExcluded);
    EXPECT_EQ(field(zone, "title")->Value.text(), "kept"); // the record closes, the values stay
    EXPECT_EQ(logs, (QStringList{"* rights.AbortZone()", "* rights.AbortZone(nosuch)",
                                 "* rights.AbortZone(nosuch) : Zone inconnue !", "normal", "D detail"}));

    // AbortWholeFile and Fatal only set flags on the importer; the script itself ends without an
    // error, hence the empty results. FatalError is checked between the two calls, before Fatal
    // sets it.
    EXPECT_EQ(run("AbortWholeFile('fichier ignoré');"), "");
    EXPECT_TRUE(imp.AbortFile);
    EXPECT_EQ(imp.status_lasterror, QString::fromUtf8("fichier ignoré"));
    EXPECT_FALSE(imp.FatalError);
    EXPECT_EQ(run("Fatal('stop');"), "");
    EXPECT_TRUE(imp.FatalError);
}

TEST_F(ImporterScripts, ReloadMovesTheCurrentZoneAndResaveCallsTheCaller)
{
    TImpZone *second = addZone("second", droits, nullptr, {"title"});
    int resaved = 0;
    // Plays the caller's part: fills the zone it is handed and reports success for a positive
    // serial.
    imp.OnReload = [&](TImporter *, TImpZone *z, int serial) {
        field(z, "title")->Value = ImpVariant(QStringLiteral("reloaded #%1").arg(serial));
        return serial > 0;
    };
    // Adds 100 for a wrong zone, so a total of 1 proves a single call with the right one.
    imp.OnResave = [&](TImporter *, TImpZone *z) { resaved += z == second ? 1 : 100; };
    EXPECT_EQ(eval("reload('nosuch', 1)"), "False");
    EXPECT_EQ(CurrentZone, zone);
    EXPECT_EQ(eval("reload('SECOND', 1)"), "False"); // zone names compare exactly here
    // Puts the start back to rights, so the check after the next call shows that reload itself
    // moved the zone.
    CurrentZone = zone;
    // Ord(True) is 1 and "reloaded #4" has 11 characters, which makes 12. The title must already
    // come from second: read from rights, it would be empty and the sum would be 1.
    EXPECT_EQ(eval("Ord(reload('second', 4)) + Length(GetString('title'))"), "12");
    EXPECT_EQ(CurrentZone, second);
    EXPECT_EQ(run("resave;"), "");
    EXPECT_EQ(resaved, 1);
    // Without a callback nothing can be reloaded, and the answer is False even for a known zone.
    imp.OnReload = nullptr;
    EXPECT_EQ(eval("reload('second', 4)"), "False");
}

TEST_F(ImporterScripts, LevelSearchAnswersFromTheCurrentRecordsOwnParentChain)
{
    TImpLevel *catalog = imp.AddLevel(nullptr, QStringLiteral("catalog"));
    TImpLevel *work = imp.AddLevel(catalog, QStringLiteral("work"));
    TImpLevel *share = imp.AddLevel(work, QStringLiteral("share"));
    def(catalog, "album", iftString);
    def(work, "wtitle", iftString);
    def(share, "sname", iftString);
    TImpZone *p1 = addZone("p1", catalog, nullptr, {"album"});
    TImpZone *p2 = addZone("p2", catalog, nullptr, {"album"});
    // Two chains run side by side: p1, w1, s1 and p2, w2. w2 is added after w1, which makes it the
    // last work zone, the one the engine's rule picks.
    TImpZone *w1 = addZone("w1", work, p1, {"wtitle"});
    addZone("w2", work, p2, {"wtitle"});
    TImpZone *s1 = addZone("s1", share, w1, {"sname"});
    field(p1, "album")->Value = ImpVariant(QStringLiteral("first album"));
    field(p2, "album")->Value = ImpVariant(QStringLiteral("second album"));
    field(w1, "wtitle")->Value = ImpVariant(QStringLiteral("own work"));

    // Starting from s1, the search climbs to w1 and from there to p1, so p2 must never answer
    // while this zone is current.
    CurrentZone = s1;
    // A zone of the level holding the field itself answers first.
    EXPECT_EQ(eval("GetString('#work.wtitle')"), "own work");
    // No work zone holds "album": the share's own work answers through its parent,
    // where the engine's rule alone would take the last work zone's parent.
    EXPECT_EQ(eval("GetString('#work.album')"), "first album");
    // Asks the engine directly, on the same model, to show the other answer: the last work zone is
    // w2 and its parent is p2.
    EXPECT_EQ(imp.FindFieldByLevel(work, QStringLiteral("album"))->Value.text(), "second album");
    // Outside the current record's chain the engine's rule answers.
    CurrentZone = nullptr;
    EXPECT_EQ(eval("GetString('#work.album')"), "second album");
}

TEST_F(ImporterScripts, BeginningAndEndScriptsHaveNoCurrentZone)
{
    CurrentZone = nullptr;
    // The title reads as empty text and qty as 0, so the joined text is "0". Reading without a
    // zone raises nothing.
    EXPECT_EQ(eval("GetString('title') + IntToStr(GetInteger('qty'))"), "0");
    // Writing differs from reading: with no zone to hold the field, the value would be lost, so it
    // is an error.
    EXPECT_EQ(run("PutString('title', 'x');"), "codePutString: field \"title\" not found");
    EXPECT_EQ(run("AbortThisLine; resave; abortzone('');"), "");
    EXPECT_EQ(eval("GetString('%filename')"), "statement.csv");
}

TEST_F(ImporterScripts, ARunTimeErrorStopsTheScriptWithItsPosition)
{
    TImpPascalScript *s = compileScript(QStringLiteral(
        "begin\n"
        "  PutString('title', 'a');\n"
        "  PutString('nosuch', 'b');\n"
        "  PutString('code', 'c');\n"
        "end."));
    EXPECT_FALSE(s->execute());
    EXPECT_EQ(s->errorText(), "codePutString: field \"nosuch\" not found");
    // Row and column of the failing call: it stands on row 3 behind two blanks, so both numbers
    // are 3.
    EXPECT_EQ(s->errorProcNo(), 3);
    EXPECT_EQ(s->errorPosition(), 3);
    // The statement before the error keeps its effect, and the one after it is never reached.
    // Nothing is rolled back.
    EXPECT_EQ(field(zone, "title")->Value.text(), "a");
    EXPECT_TRUE(field(zone, "code")->Value.isNull());
    // The script may catch it.
    EXPECT_EQ(run("try PutString('nosuch', 'b'); except on E: Exception do PutString('code', E.Message); end;"), "");
    EXPECT_EQ(field(zone, "code")->Value.text(), "codePutString: field \"nosuch\" not found");
}

TEST_F(ImporterScripts, OnAddCodeLetsTheCallerDeclareItsOwnFunctions)
{
    int calls = 0;
    // Called during each compile, before the source is checked, so a function declared here is
    // known to that script.
    imp.OnAddCode = [&](TImporter *sender, TImpScript *script) {
        ++calls;
        EXPECT_EQ(sender, &imp);
        TImpPascalScript *pascal = TImpPascalScript::from(script);
        ASSERT_NE(pascal, nullptr);
        // The environment can be reached only from inside this callback; the end of the test finds
        // it null once the compile is over.
        ASSERT_NE(pascal->environment(), nullptr);
        // As the royalty statement import declares it: the first day of the quarter of a distribution.
        pascal->environment()->addFunction("function repartsacemtodate(NumRepart:Integer):TDateTime;",
                                           [](kest::script::NativeCall &c) {
                                               // Number 501 is the first quarter of 1983, with four
                                               // numbers to a year. For 668 the distance is 167:
                                               // 167 / 4 gives 41 years, so 2024, and the remainder
                                               // 3 gives month 3 * 3 + 1 = 10. Below 501 d stays 0,
                                               // which is the date 30/12/1899.
                                               const int64_t n = c.integer(0);
                                               double d = 0;
                                               if (n >= 501)
                                                   kest::script::tryEncodeDate(int(1983 + (n - 501) / 4),
                                                                               int((n - 501) % 4) * 3 + 1, 1, d);
                                               c.setResult(kest::script::Value::fromDate(d));
                                           });
    };
    EXPECT_EQ(eval("FormatDateTime('yyyy-mm-dd', repartsacemtodate(668))"), "2024-10-01");
    EXPECT_EQ(eval("repartsacemtodate(100)"), "30/12/1899");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(TImpPascalScript::from(CompileScript(imp, QStringLiteral("BOF"), QStringLiteral("begin end.")))->environment(),
              nullptr);
}

namespace {

// Wraps the zones in a minimal CSV filter. The text goes in as it is, so scripts with a "<" need
// CDATA. dir must outlive the load, since the file goes away with it.
QString writeFilter(const QTemporaryDir &dir, const char *zones)
{
    const QString path = dir.filePath(QStringLiteral("test.lekestrightsfilter"));
    // Closed when the function returns, so the whole text is on disk before LoadFilter opens it.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filter_root>\n"
                       "<filter type=\"csv\" delim=\";\"/>\n<zones>\n")
            + zones + "\n</zones>\n</filter_root>\n");
    return path;
}

} // namespace

TEST_F(ImporterScripts, FilterScriptsCompileWhenTheFilterLoadsAndActOnTheModel)
{
    QTemporaryDir dir;
    // The posting script compares with "<" and therefore sits in CDATA; the other two need none.
    // The three scripts hang on different owners: the helper on its field, the posting script on
    // the zone, and the first one on the importer.
    const QString path = writeFilter(dir,
        "<zone name=\"Lines\" level=\"droits\">\n"
        "  <field name=\"title\" col=\"1\">\n"
        "    <helper type=\"code\" when=\"afterread\">\n"
        "begin\n"
        "  value := StringReplace(Trim(value), '  ', ' ', [rfReplaceAll]);\n"
        "end.\n"
        "    </helper>\n"
        "  </field>\n"
        "  <field name=\"qty\" col=\"2\"/>\n"
        "  <field name=\"code\" col=\"3\"/>\n"
        "  <newrec><condition type=\"always\"/></newrec>\n"
        "  <onpost><![CDATA[\n"
        "var p: Integer;\n"
        "begin\n"
        "  p := Pos(' (', title);\n"
        "  if p > 0 then title := Copy(title, 1, p - 1);\n"
        "  if qty < 1 then qty := 1;\n"
        "  if GetString('code') = '' then PutString('code', GetString('%gstr1'));\n"
        "  PutString('code.codetype', 'ISWC');\n"
        "end.\n"
        "]]></onpost>\n"
        "</zone>\n"
        "<on_bof>begin PutString('%gstr1', 'T-' + UpperCase(GetString('%filename'))); end.</on_bof>");
    // The fixture's own zones leave the model, so zone and elsewhere are not used from here on,
    // and CurrentZone is set again before the first script runs.
    imp.Zones.Clear();
    imp.LoadFilter(path);
    TImpZone *lines = imp.Zones.FindZoneByName(QStringLiteral("Lines"));
    ASSERT_NE(lines, nullptr);
    ASSERT_NE(TImpPascalScript::from(lines->OnPostProg), nullptr);
    ASSERT_NE(imp.OnBOFProg, nullptr);

    // As in a real start of file, there is no zone yet. The script only touches globals, and what
    // it leaves in gstr1 is read by the posting script further down.
    CurrentZone = nullptr;
    ASSERT_TRUE(imp.OnBOFProg->execute()) << imp.OnBOFProg->errorText().toStdString();
    EXPECT_EQ(gstr1.text(), "T-STATEMENT.CSV");

    // The helper works on "value".
    TImpZoneField *title = lines->FindFieldByName(QStringLiteral("title"));
    TImpScript *helper = title->fHelpers.GetItem(0)->OnHlpProg;
    // Trimming leaves two double blanks, and replacing both gives "Le temps (live)".
    helper->setVariable(QStringLiteral("value"), ImpVariant(QStringLiteral("  Le  temps  (live) ")));
    ASSERT_TRUE(helper->execute()) << helper->errorText().toStdString();
    EXPECT_EQ(helper->variable(QStringLiteral("value")).text(), "Le temps (live)");

    // The posting script, fed as the run feeds it.
    CurrentZone = lines;
    TImpScript *post = lines->OnPostProg;
    // Pos finds " (" at 9, so Copy keeps the first 8 characters, "Le temps".
    post->setVariable(QStringLiteral("title"), ImpVariant(QStringLiteral("Le temps (live)")));
    post->setVariable(QStringLiteral("qty"), ImpVariant(0));
    // Feeds the variable only. The script asks GetString('code'), which reads the zone's field;
    // that one is still empty, so the text from gstr1 is stored.
    post->setVariable(QStringLiteral("code"), ImpVariant(QString()));
    ASSERT_TRUE(post->execute()) << post->errorText().toStdString();
    EXPECT_EQ(post->variable(QStringLiteral("title")).text(), "Le temps");
    EXPECT_EQ(post->variable(QStringLiteral("qty")).toInt(), 1);
    TImpZoneField *code = lines->FindFieldByName(QStringLiteral("code"));
    // Checked on the field, because PutString writes to the model and not to the script variable
    // of the same name.
    EXPECT_EQ(code->Value.text(), "T-STATEMENT.CSV");
    EXPECT_EQ(code->fCodeType, "ISWC");
    EXPECT_TRUE(code->IsPostable);
}

TEST_F(ImporterScripts, AScriptThatDoesNotCompileStopsTheFilterLoad)
{
    QTemporaryDir dir;
    // The script begins right behind its tag, so the faulty assignment is on row 2 of the script.
    // The message counts rows there, not in the filter file.
    const QString path = writeFilter(dir,
        "<zone name=\"Bad\" level=\"droits\">\n"
        "  <field name=\"title\" col=\"1\"/>\n"
        "  <newrec><condition type=\"always\"/></newrec>\n"
        "  <onpost>begin\n  title := 1;\nend.</onpost>\n"
        "</zone>");
    try {
        // The error leaves LoadFilter itself, so a faulty script is reported before a data file is
        // opened. Its name is built from the zone's name and the event.
        imp.LoadFilter(path);
        FAIL() << "loaded";
    } catch (const EImporterException &e) {
        EXPECT_EQ(e.message(), "Erreur de compilation pour la zone Bad.OnPost\r\n"
                               "2: Incompatible types: 'String' and 'Integer' :   title := 1;\r\n");
    }
}
