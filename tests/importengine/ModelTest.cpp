// The engine's model: declarations and their messages, look-ups by name,
// lookup tables, text-to-value conversions, and the zone operations the run
// relies on (validity, closing, cloning).

#include "importengine/zelImporter.h"

#include <gtest/gtest.h>

using namespace kest::importengine;

namespace {

// Runs f and returns the text of the EImporterException it throws. When nothing is thrown it
// returns a marker that matches no real message, so a comparison fails with readable output
// instead of passing by accident. Other exception types are not caught here, which is why
// EConvertError is checked with EXPECT_THROW further down.
QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EImporterException &e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

TEST(ImporterDeclarations, NewImporterHoldsLevelNoneAndCurrentLineNumber)
{
    TImporter imp;
    // ASSERT stops the test here if the count is wrong, because the next lines dereference item 0.
    ASSERT_EQ(imp.Levels.Count(), 1);
    EXPECT_EQ(imp.Levels.GetItem(0)->fname, "none");
    EXPECT_EQ(imp.LevelNone(), imp.Levels.GetItem(0));
    EXPECT_EQ(imp.GlobalFields.Count(), 1);
    EXPECT_EQ(imp.MaxHeader, 20);
    EXPECT_EQ(imp.Engine, eeFileRead);
    EXPECT_EQ(imp.xlsEngine, eeCx);
    EXPECT_EQ(imp.Encoding, "UTF8");
    EXPECT_EQ(imp.MaxLigne, -100);
    EXPECT_EQ(imp.currligne, -1);
    EXPECT_EQ(imp.zsr_lastlinenumber, -1);
    EXPECT_EQ(imp.FirstLineNumberAfterHeaders, -1);

    EXPECT_EQ(messageOf([&] { imp.AddLevel(nullptr, "none"); }), "Le niveau \"none\" existe déjà");
    // The target variable has the right type for iftInteger, so the duplicate name is the only
    // reason left for the refusal. The message shows the name in lower case, the form in which
    // names are kept.
    int other = 0;
    EXPECT_EQ(messageOf([&] { imp.AddGlobalField("CurrentLineNumber", iftInteger, &other); }),
              "Champ global currentlinenumber dupliqué");

    // The built-in global reads the line being read, whatever the case of its name.
    TImpGlobalField *g = imp.GlobalFields.findByName("CurrentLineNumber");
    ASSERT_NE(g, nullptr);
    // The line number changes after the global was fetched, so 41 can only come out if value()
    // reads the importer's variable at call time rather than a copy taken at registration.
    imp.currligne = 41;
    EXPECT_EQ(g->value(), ImpVariant(41));
}

TEST(ImporterDeclarations, LevelsAreCaseSensitiveFieldsAreNot)
{
    TImporter imp;
    TImpLevel *lower = imp.AddLevel(nullptr, "droits");
    TImpLevel *upper = imp.AddLevel(nullptr, "Droits");
    EXPECT_NE(lower, upper);
    EXPECT_EQ(imp.Levels.FindLevel("Droits"), upper);
    EXPECT_EQ(imp.Levels.FindLevel("DROITS"), nullptr);

    int link = 0;
    TImpFieldDef *title = imp.AddFieldDef(lower, "title", iftString, &link, 40);
    EXPECT_EQ(title->fMaxLength, 40);
    // The count is taken before the refused call to show that a duplicate leaves no half-added
    // definition behind. The two names sit under different levels and differ in case, yet they
    // collide: field names are unique across the whole importer, not per level.
    const int before = imp.FieldDefs.Count();
    EXPECT_EQ(messageOf([&] { imp.AddFieldDef(upper, "Title", iftString, QStringLiteral("TITRE")); }),
              "Champ title dupliqué");
    EXPECT_EQ(imp.FieldDefs.Count(), before);

    // Passing a text instead of a variable's address makes a field that is stored under that name,
    // hence isStorable(). The field's own name is folded to lower case, and look-ups fold theirs
    // too, so QTY finds qty.
    TImpFieldDef *named = imp.AddFieldDef(upper, "Qty", iftInteger, QStringLiteral("QUANTITE"));
    EXPECT_EQ(named->fname, "qty");
    EXPECT_TRUE(named->isStorable());
    EXPECT_EQ(imp.FindFieldDef("QTY"), named);
}

TEST(ImporterDeclarations, GlobalsResetTheCallersVariable)
{
    TImporter imp;
    // Each variant starts as the text "x", so the type checks prove that registration replaced the
    // content with a zero or Null of the declared type.
    ImpVariant vi("x");
    imp.AddGlobalField("vi", iftInteger, &vi);
    EXPECT_EQ(vi.type(), ImpVariant::Type::Int32);
    EXPECT_EQ(vi.toInt(), 0);

    ImpVariant vf("x");
    imp.AddGlobalField("vf", iftFloat, &vf);
    // A float global is prepared as Currency, not as a double.
    EXPECT_EQ(vf.type(), ImpVariant::Type::Currency);

    ImpVariant vd("x");
    imp.AddGlobalField("vd", iftDate, &vd);
    // A date global starts as an Int32, not as a Date, so code that tests the type before the
    // first assignment must expect an integer.
    EXPECT_EQ(vd.type(), ImpVariant::Type::Int32);

    ImpVariant vn("x");
    imp.AddGlobalField("vn", iftNull, &vn);
    EXPECT_TRUE(vn.isNull());

    bool flag = true;
    imp.AddGlobalField("flag", iftBoolean, &flag);
    EXPECT_FALSE(flag);

    // With iftNull a plain variable keeps its content, whereas the ImpVariant above was set to
    // Null.
    QString untouched = QStringLiteral("keep");
    imp.AddGlobalField("plainnull", iftNull, &untouched);
    EXPECT_EQ(untouched, "keep");

    // The declared type is checked against the C++ type of the pointer, and a mismatch raises an
    // error rather than letting a text be written over an int.
    int wrong = 0;
    EXPECT_EQ(messageOf([&] { imp.AddGlobalField("mismatch", iftString, &wrong); }),
              "Champ global mismatch : la variable ne correspond pas au type String");

    // Plain variables are read and written through their global.
    QString name;
    TImpGlobalField *g = imp.AddGlobalField("Name", iftString, &name);
    g->setValue(ImpVariant("abc"));
    EXPECT_EQ(name, "abc");
    EXPECT_EQ(imp.GlobalFields.findByName("NAME"), g);
}

TEST(ImporterLookups, NamesOfOptionsZonesAndSubZones)
{
    TImporter imp;
    auto *opt = new TImpOption;
    opt->fname = QStringLiteral("MaxDate");
    imp.Options.Add(opt);
    // Options are found whatever the case in which a script names them.
    EXPECT_EQ(imp.Options.findByName("maxdate"), opt);
    EXPECT_EQ(imp.Options.findByName("MAXDATE"), opt);

    auto *z = new TImpZone;
    z->fname = QStringLiteral("OEUVRES");
    imp.Zones.Add(z);
    auto *accented = new TImpZone;
    // Zone names are compared with case folding for plain ASCII letters only. "oeuvres" finds
    // "OEUVRES", but "écran" misses "ÉCRAN" because é and É count as different characters.
    accented->fname = QStringLiteral("ÉCRAN");
    imp.Zones.Add(accented);
    EXPECT_EQ(imp.Zones.FindZoneByName("oeuvres"), z);
    EXPECT_EQ(imp.Zones.FindZoneByName("écran"), nullptr);
    EXPECT_EQ(imp.Zones.FindZoneByName("ÉCRAN"), accented);

    auto *s = new TImpSubZone;
    s->fname = QStringLiteral("Part");
    imp.SubZones.Add(s);
    EXPECT_EQ(imp.SubZones.FindsubZoneByName("PART"), s);
}

TEST(ImporterLookups, LookupTableKeysIgnoreCaseAndKeepFirstSpelling)
{
    TImpLookupTable t;
    // An absent key gives Null, not an exception, so a caller can't tell it from a key stored with
    // Null by the value alone; IndexOf makes the difference.
    EXPECT_TRUE(t.GetValue("absent").isNull());
    t.SetValue("abc", ImpVariant(1));
    // This overwrites the entry made by "abc": the value becomes 2, the key keeps its first
    // spelling and its position, and "def" therefore lands at index 1.
    t.SetValue("ABC", ImpVariant(2));
    t.SetValue("def", ImpVariant("x"));
    EXPECT_EQ(t.GetCount(), 2);
    EXPECT_EQ(t.KeyAt(0), "abc");
    EXPECT_EQ(t.GetValue("Abc"), ImpVariant(2));
    EXPECT_EQ(t.IndexOf("DEF"), 1);
    t.Clear();
    EXPECT_EQ(t.GetCount(), 0);
    EXPECT_EQ(t.IndexOf("abc"), -1);
}

TEST(ImporterLookups, FieldDefinitionShortNameAndAssign)
{
    TImpFieldDef d;
    // The short name is what follows the first dot, not the last: "z.col.x" gives "col.x". Without
    // a dot the whole name is returned, and a trailing dot gives an empty text.
    d.fname = QStringLiteral("z.col.x");
    EXPECT_EQ(d.shortfname(), "col.x");
    d.fname = QStringLiteral("title");
    EXPECT_EQ(d.shortfname(), "title");
    d.fname = QStringLiteral("z.");
    EXPECT_EQ(d.shortfname(), "");

    TImpFieldDef copy;
    copy.fname = QStringLiteral("keep");
    // Assigning from null is a no-op that keeps the present content.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.fname, "keep");
    int link = 0;
    d.fname = QStringLiteral("src");
    d.ftype = iftFloat;
    d.fFieldLink = &link;
    // Set only to show that Assign leaves fFieldName out. The link is copied as an address, so
    // after the call both definitions refer to the same variable.
    d.fFieldName = QStringLiteral("NOT_COPIED");
    d.fMaxLength = 7;
    copy.Assign(&d);
    EXPECT_EQ(copy.fname, "src");
    EXPECT_EQ(copy.ftype, iftFloat);
    EXPECT_EQ(copy.fFieldLink, &link);
    EXPECT_EQ(copy.fMaxLength, 7);
    EXPECT_TRUE(copy.fFieldName.isEmpty());
}

// ---------------------------------------------------------------- conversions

TEST(ImporterValues, ColumnLetters)
{
    // Letters count in base 26 with A as 1: AA is 1*26+1 = 27, az is 1*26+26 = 52 and ZZ is
    // 26*26+26 = 702. Digits are taken as the number itself and a leading $ marks hexadecimal, so
    // $1A is 26. Three letters, a mix such as x1 and an empty text all give 0.
    const struct { const char *text; int expected; } cases[] = {
        {"a", 1}, {"Z", 26}, {"AA", 27}, {"az", 52}, {"ZZ", 702}, {"AAA", 0}, {"12", 12}, {"x1", 0},
        {"$1A", 26}, {"", 0},
    };
    for (const auto &c : cases) {
        // All cases share one EXPECT line, so the trace is what names the failing text.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ColumnLettersToNumber(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(ImporterValues, TextToNumbersAndBooleans)
{
    EXPECT_EQ(TextToBooleanVariant(" Oui "), ImpVariant(true));
    EXPECT_EQ(TextToBooleanVariant("T"), ImpVariant(true));
    EXPECT_TRUE(TextToBooleanVariant("NULL").isNull());
    // A text that is not recognised as true becomes false, the empty one included; NULL gave Null
    // above.
    for (const char *no : {"no", "0", "vrai", ""})
        EXPECT_EQ(TextToBooleanVariant(QString::fromUtf8(no)), ImpVariant(false)) << no;

    // A space inside the number makes the text unreadable and yields Null, while spaces around it
    // are ignored and a comma serves as decimal separator.
    EXPECT_TRUE(TextToFloatVariant("1 234,5").isNull());
    EXPECT_EQ(TextToFloatVariant("1234,5"), ImpVariant(1234.5));
    EXPECT_EQ(TextToFloatVariant("  3.25 "), ImpVariant(3.25));
    EXPECT_EQ(TextToFloatVariant("-1e3"), ImpVariant(-1000.0));
    EXPECT_TRUE(TextToFloatVariant(" null").isNull());
    EXPECT_TRUE(TextToFloatVariant("").isNull());

    EXPECT_EQ(TextToIntegerVariant("  42"), ImpVariant(42));
    // The prefixes $, 0x and X all mean hexadecimal, and a sign may come before them: -X10 is
    // -(1*16+0) = -16.
    EXPECT_EQ(TextToIntegerVariant("$1F"), ImpVariant(31));
    EXPECT_EQ(TextToIntegerVariant("0x10"), ImpVariant(16));
    EXPECT_EQ(TextToIntegerVariant("-X10"), ImpVariant(-16));
    EXPECT_TRUE(TextToIntegerVariant("12a").isNull());
    // This is 2 to the power 32. It does not fit a 32-bit integer and gives Null instead of
    // wrapping round to 0.
    EXPECT_TRUE(TextToIntegerVariant("4294967296").isNull());
    EXPECT_TRUE(TextToIntegerVariant("").isNull());
}

TEST(ImporterValues, TextToDates)
{
    EXPECT_EQ(TextToDateVariant("20240131").toDate(), QDate(2024, 1, 31));
    EXPECT_TRUE(TextToDateVariant("19991231").isNull()); // eight characters not beginning with 20
    EXPECT_EQ(TextToDateVariant("31/01/2024").toDate(), QDate(2024, 1, 31));
    EXPECT_EQ(TextToDateVariant("2024-01-31").toDate(), QDate(2024, 1, 31));
    EXPECT_EQ(TextToDateVariant("20240229").toDate(), QDate(2024, 2, 29));
    EXPECT_TRUE(TextToDateVariant("31.01.2024").isNull());
    // A text in a known form that names an impossible day raises an error, whereas an unknown
    // form, like the dotted one above, gives Null. Callers have to handle both outcomes.
    EXPECT_THROW(TextToDateVariant("2024-02-30"), EConvertError);
    EXPECT_THROW(TextToDateVariant("20241301"), EConvertError);
    // The serial counts days from 1899-12-30, which makes 2024-01-31 day 45322.
    EXPECT_EQ(TextToDateVariant("2024-01-31").dateSerial(), 45322.0);
}

TEST(ImporterValues, ValueFromFilterText)
{
    EXPECT_TRUE(ValueFromText(iftInteger, "NuLL").isNull());
    EXPECT_EQ(ValueFromText(iftInteger, "12"), ImpVariant(12));
    // Stricter than TextToIntegerVariant, which gives Null for an unreadable number: here the same
    // kind of text raises an error.
    EXPECT_EQ(messageOf([] { ValueFromText(iftInteger, "12.5"); }), "'12.5' n'est pas une valeur entière correcte");
    EXPECT_EQ(ValueFromText(iftString, "abc"), ImpVariant("abc"));
    EXPECT_EQ(ValueFromText(iftFloat, "2,5"), ImpVariant(2.5));
    EXPECT_EQ(ValueFromText(iftBoolean, "oui"), ImpVariant(true));
    // The result is Empty, which is a different state from Null.
    EXPECT_TRUE(ValueFromText(iftNull, "x").isEmpty());

    // Dates written in a filter are read in every form, whatever the century.
    EXPECT_EQ(ValueFromText(iftDate, "2024-01-31").toDate(), QDate(2024, 1, 31));
    EXPECT_EQ(ValueFromText(iftDate, "31/01/2024").toDate(), QDate(2024, 1, 31));
    EXPECT_EQ(ValueFromText(iftDate, "19991231").toDate(), QDate(1999, 12, 31));
    EXPECT_TRUE(ValueFromText(iftDate, "soon").isNull());
    EXPECT_THROW(ValueFromText(iftDate, "2024-02-30"), EConvertError);
}

TEST(ImporterValues, VariantTypesAndFixedText)
{
    EXPECT_EQ(VariantFieldType(ImpVariant("a")), iftString);
    EXPECT_EQ(VariantFieldType(ImpVariant(qint64(5))), iftInteger);
    EXPECT_EQ(VariantFieldType(ImpVariant::currency(1.5)), iftFloat);
    EXPECT_EQ(VariantFieldType(ImpVariant(true)), iftBoolean);
    EXPECT_EQ(VariantFieldType(ImpVariant::date(QDate(2024, 1, 1))), iftDate);
    EXPECT_EQ(VariantFieldType(ImpVariant::null()), iftNull);
    EXPECT_EQ(VariantFieldType(ImpVariant()), iftNull);

    // The text of a value does not depend on the user's locale.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    EXPECT_EQ(VariantToText(ImpVariant(1.5)), "1.5");
    QLocale::setDefault(QLocale::c());
    // The sum is 0.30000000000000004 as a double; the text is rounded so that such noise does not
    // show.
    EXPECT_EQ(VariantToText(ImpVariant(0.1 + 0.2)), "0.3");
    EXPECT_EQ(VariantToText(ImpVariant::currency(2.34)), "2.34");
    // The fraction .75 stands for 18:00, and the text keeps the day alone.
    EXPECT_EQ(VariantToText(ImpVariant::date(45322.75)), "2024-01-31");
    EXPECT_EQ(VariantToText(ImpVariant(false)), "false");
    EXPECT_EQ(VariantToText(ImpVariant(-7)), "-7");
    EXPECT_EQ(VariantToText(ImpVariant::null()), "");

    // Null and the empty text stay distinct; Null equals only Null.
    EXPECT_NE(ImpVariant::null(), ImpVariant(""));
    EXPECT_NE(ImpVariant(), ImpVariant::null());
    EXPECT_EQ(ImpVariant::null(), ImpVariant::null());
    // Comparison goes by value across types: an integer equals a double, and a numeric text equals
    // its number.
    EXPECT_EQ(ImpVariant(2), ImpVariant(2.0));
    EXPECT_EQ(ImpVariant("2"), ImpVariant(2));
    EXPECT_NE(ImpVariant("A"), ImpVariant("a"));
}

// ---------------------------------------------------------------- zones

namespace {

/// A small model built by hand: level droits with fields title and qty.
struct ZoneFixture {
    // Must stay the first member. Members are initialised in declaration order, and the three
    // below call into imp.
    TImporter imp;
    TImpLevel *droits = imp.AddLevel(nullptr, "droits");
    TImpFieldDef *title = imp.AddFieldDef(droits, "title", iftString, QStringLiteral("T"));
    TImpFieldDef *qty = imp.AddFieldDef(droits, "qty", iftInteger, QStringLiteral("Q"));

    TImpZone *zone(const QString &name, TImpLevel *level)
    {
        auto *z = new TImpZone;
        z->fname = name;
        z->fLevel = level;
        z->fImporter = &imp;
        // The type follows from the level, so a test that needs a table zone has to change
        // fZoneType itself afterwards.
        z->fZoneType = level == imp.LevelNone() ? ztNone : ztData;
        imp.Zones.Add(z);
        return z;
    }
    TImpZoneField *field(TImpZone *z, TImpFieldDef *def, int start)
    {
        auto *f = new TImpZoneField;
        f->fFieldDef = def;
        f->fZone = z;
        // Only the configured column is set here. The working column, fStart, is filled from it by
        // ResetRunTimeData, so a test must call that or set fStart by hand.
        f->fOriginalStart = start;
        z->fFields.Add(f);
        return f;
    }
};

} // namespace

TEST(ImporterZones, Validity)
{
    ZoneFixture fx;
    TImpZone *none = fx.zone("globals", fx.imp.LevelNone());
    none->ResetRunTimeData(ireNewTab);
    none->CheckValidity();
    EXPECT_TRUE(none->isvalid) << "a zone of level none that is no table is always valid";

    TImpZone *z = fx.zone("detail", fx.droits);
    z->fStart = 1;
    TImpZoneField *title = fx.field(z, fx.title, 0);
    TImpZoneField *qty = fx.field(z, fx.qty, 0);
    z->ResetRunTimeData(ireNewTab);
    z->CheckValidity();
    EXPECT_FALSE(z->isvalid) << "no field has a column";

    // Columns are written straight into fStart because the configured ones are 0. From here on the
    // zone must not be reset before the checks, or these values would be lost.
    title->fStart = 2;
    qty->fStart = 3;
    qty->fghregex = QStringLiteral("Qty");
    qty->ghfound = false;
    z->CheckValidity();
    EXPECT_FALSE(z->isvalid) << "a header still to find";
    qty->Optional = true;
    z->CheckValidity();
    EXPECT_TRUE(z->isvalid) << "an optional field's missing header does not count";

    z->fghregex = QStringLiteral("^Detail$");
    z->CheckValidity();
    EXPECT_FALSE(z->isvalid) << "the zone's own header is not found";
    z->ghfound = true;
    z->CheckValidity();
    EXPECT_TRUE(z->isvalid);

    // The zone was valid a moment ago, so AbortTab alone turns it down. It is cleared again to
    // keep it out of the exclusion check below.
    fx.imp.AbortTab = true;
    z->CheckValidity();
    EXPECT_FALSE(z->isvalid);
    fx.imp.AbortTab = false;

    // A field that excludes its zone sets it aside, with a log line.
    QStringList log;
    fx.imp.OnLog = [&](TImporter *, const QString &m, bool, int) { log << m; };
    title->fExcludeZone = true;
    title->ghfound = true;
    z->CheckValidity();
    EXPECT_FALSE(z->isvalid);
    EXPECT_TRUE(z->ZoneIsExcluded);
    EXPECT_EQ(log, QStringList{"Zone detail : le champ title exclut la zone"});
}

TEST(ImporterZones, ResetCloseAndValues)
{
    ZoneFixture fx;
    TImpZone *z = fx.zone("detail", fx.droits);
    TImpZoneField *title = fx.field(z, fx.title, 4);
    TImpZoneField *qty = fx.field(z, fx.qty, 5);
    title->fIsActiveCol = QStringLiteral("qty+1");
    // The reset copies the configured column 4 into fStart, clears the value to Null, and counts
    // the header as found because title has no header pattern to search for.
    z->ResetRunTimeData(ireNewFile);
    EXPECT_EQ(title->fStart, 4);
    EXPECT_TRUE(title->ghfound);
    EXPECT_EQ(title->fIsActiveStart, -2);
    EXPECT_TRUE(title->Value.isNull());

    title->Value = ImpVariant("");
    qty->Value = ImpVariant(3);
    title->LastNonEmptyValue = ImpVariant("before");
    z->isopen = true;
    // Closing moves each Value to OldValue, remembers it in LastNonEmptyValue unless it is empty,
    // and clears Value to Null. The empty title thus still reaches OldValue but leaves "before" in
    // place.
    z->CloseZone(false);
    EXPECT_FALSE(z->isopen);
    EXPECT_EQ(title->OldValue, ImpVariant(""));
    EXPECT_EQ(title->LastNonEmptyValue, ImpVariant("before")) << "an empty text is no value to remember";
    EXPECT_EQ(qty->LastNonEmptyValue, ImpVariant(3));
    EXPECT_TRUE(qty->Value.isNull());

    qty->Value = ImpVariant(9);
    // With true the current value survives. OldValue still holds the 3 from the first close, so
    // this call did not shift 9 into it.
    z->CloseZone(true);
    EXPECT_EQ(qty->Value, ImpVariant(9));
    EXPECT_EQ(qty->OldValue, ImpVariant(3));
}

TEST(ImporterZones, CloneCopiesSettingsFieldsHelpersAndConditions)
{
    ZoneFixture fx;
    TImpZone *parent = fx.zone("head", fx.droits);
    TImpZone *src = fx.zone("detail", fx.droits);
    src->fParent = parent;
    src->fStart = 3;
    src->fZoneGroupIdentifier = QStringLiteral("EUR");
    src->fPass = 2;
    TImpZoneField *title = fx.field(src, fx.title, 7);
    // These two settings are given non-default values to show that cloning drops them, while
    // KeyType is carried over.
    title->fSaveRegex = QStringLiteral("x");
    title->keepcrlf = true;
    title->KeyType = ktPrimary;
    auto *h = new TImpHelper;
    h->fType = htConcat;
    h->fParentZoneField = title;
    // Both helper references point to the source field. In the clone the parent reference is
    // rebound to the cloned field and the second one is null, so neither leads back into the
    // source zone.
    h->fSecondZoneField = title;
    title->fHelpers.Add(h);
    auto *c = new TImpNewrecCondition;
    c->fType = nrctEveryNthLine;
    c->NthLineModulo = 3;
    src->fNewrecConditions.Add(c);
    auto *c2 = new TImpNewrecCondition;
    c2->fType = nrctChange;
    // A condition that refers to a field must follow the copy: the clone's condition points to the
    // clone's own field, otherwise it would watch values of the source zone.
    c2->fField = title;
    src->fNewrecConditions.Add(c2);

    TImpZone *clone = fx.zone("", fx.droits);
    // The target is already registered with its level before the call. Its name is built from the
    // source's name, replacing the empty one.
    clone->CloneZone(src, true);
    EXPECT_EQ(clone->fname, "*clone of detail*");
    EXPECT_TRUE(clone->fIsClone);
    EXPECT_EQ(clone->fParent, parent);
    EXPECT_EQ(clone->fStart, 3);
    EXPECT_EQ(clone->fPass, 2);
    EXPECT_EQ(clone->fZoneGroupIdentifier, "EUR");
    ASSERT_EQ(clone->fFields.Count(), 1);
    TImpZoneField *ct = clone->fFields.GetItem(0);
    EXPECT_NE(ct, title);
    EXPECT_EQ(ct->fZone, clone);
    EXPECT_EQ(ct->fOriginalStart, 7);
    EXPECT_EQ(ct->KeyType, ktPrimary);
    EXPECT_TRUE(ct->fSaveRegex.isEmpty()) << "save pattern is not copied";
    EXPECT_FALSE(ct->keepcrlf);
    ASSERT_EQ(ct->fHelpers.Count(), 1);
    EXPECT_EQ(ct->fHelpers.GetItem(0)->fParentZoneField, ct);
    EXPECT_EQ(ct->fHelpers.GetItem(0)->fSecondZoneField, nullptr);
    ASSERT_EQ(clone->fNewrecConditions.Count(), 2);
    EXPECT_EQ(clone->fNewrecConditions.GetItem(0)->NthLineModulo, 3);
    EXPECT_EQ(clone->fNewrecConditions.GetItem(1)->fField, ct);

    TImpZone *bare = fx.zone("", fx.droits);
    // With false the fields are still copied, but without their helpers.
    bare->CloneZone(src, false);
    EXPECT_EQ(bare->fFields.GetItem(0)->fHelpers.Count(), 0);
}

TEST(ImporterZones, FieldLookupsAlongTheParentChain)
{
    ZoneFixture fx;
    TImpLevel *lignes = fx.imp.AddLevel(fx.droits, "lignes");
    TImpFieldDef *amount = fx.imp.AddFieldDef(lignes, "amount", iftFloat, QStringLiteral("A"));
    TImpZone *head = fx.zone("head", fx.droits);
    TImpZoneField *title = fx.field(head, fx.title, 1);
    TImpZone *line = fx.zone("line", lignes);
    TImpZoneField *am = fx.field(line, amount, 2);
    // This link is what the chain look-up climbs. FindFieldByName stays within its own zone and
    // ignores case, while FindFieldInChain goes on to the parents and wants the exact stored name.
    line->fParent = head;

    EXPECT_EQ(line->FindFieldByName("AMOUNT"), am);
    EXPECT_EQ(line->FindFieldByName("title"), nullptr);
    EXPECT_EQ(line->FindFieldInChain("title"), title);
    EXPECT_EQ(line->FindFieldInChain("Title"), nullptr) << "the chain compares exactly";
    EXPECT_EQ(fx.imp.FindFieldByLevel(lignes, "amount"), am);
    // The search by level climbs from lignes to its parent droits and finds title there. It does
    // not go down, so amount is out of reach from droits.
    EXPECT_EQ(fx.imp.FindFieldByLevel(lignes, "title"), title);
    EXPECT_EQ(fx.imp.FindFieldByLevel(fx.droits, "amount"), nullptr);

    // A chain that loops (a model built by hand) still ends.
    head->fParent = line;
    EXPECT_EQ(line->FindFieldInChain("nothing"), nullptr);
}

TEST(ImporterZones, PassesAndTableRows)
{
    ZoneFixture fx;
    fx.imp.MultiPassMode = impmTab;
    fx.imp.MaxPasses = 2;
    TImpZone *t = fx.zone("codes", fx.imp.LevelNone());
    t->fZoneType = ztTable;
    // The zone belongs to the first of two passes per tab, and its activity and the clearing of
    // its rows both depend on that number.
    t->fPass = 1;
    auto *table = new TImpTable;
    table->vt = std::make_unique<ImpMemTable>();
    table->vt->addColumn("code", iftString, 5);
    fx.imp.Tables.Add(table);
    t->fImpTable = table;
    // The row is appended while the arguments are evaluated, so it exists before setValue runs.
    // The column is 5 wide, and the seven-letter text is cut to ABCDE.
    table->vt->setValue(table->vt->appendRow(), 0, ImpVariant("ABCDEFG"));
    EXPECT_EQ(table->vt->value(0, 0), ImpVariant("ABCDE"));

    fx.imp.CurrentPass_Tab = 2;
    EXPECT_FALSE(t->IsActiveInPass());
    // Resetting outside the zone's own pass must not empty the table, or the codes gathered in
    // pass 1 would be gone when pass 2 needs them.
    t->ResetRunTimeData(ireNewTab);
    EXPECT_EQ(table->vt->rowCount(), 1) << "later passes keep the rows";
    fx.imp.CurrentPass_Tab = 1;
    EXPECT_TRUE(t->IsActiveInPass());
    // Back in its own pass, the same reset empties the table so that a new tab starts without the
    // previous rows.
    t->ResetRunTimeData(ireNewTab);
    EXPECT_EQ(table->vt->rowCount(), 0);
}

TEST(ImporterDeclarations, ALiteralFieldNameIsANameNotAHandle)
{
    TImporter imp;
    TImpLevel *l = imp.AddLevel(nullptr, "droits");
    // A bare literal decays to a character pointer and could be mistaken for a variable's address.
    // It has to end up in fFieldName with fFieldLink left null.
    TImpFieldDef *named = imp.AddFieldDef(l, "title", iftString, "TITRE");
    EXPECT_EQ(named->fFieldName, "TITRE");
    EXPECT_EQ(named->fFieldLink, nullptr);
    // A null argument gives the field nowhere to be stored, and the declaration is still accepted.
    TImpFieldDef *none = imp.AddFieldDef(l, "other", iftString, nullptr);
    EXPECT_FALSE(none->isStorable());
}
