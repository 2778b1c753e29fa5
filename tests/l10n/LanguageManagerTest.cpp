/*
 * Checks how the manager looks texts up, switches language and falls back, with languages held in
 * memory instead of files. The fixture gives the manager a fresh source; a test fills it with
 * entries by language code, then switches the manager to that code, so the filling has to come
 * first. When the new language lacks an entry, the text stays as it was, unless that language is
 * flagged as completed by the texts in the code. Windows follow a switch through a callback they
 * register.
 */
#include "l10n/LanguageManager.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

using namespace kest::l10n;

namespace {

class LanguageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LanguageManager::instance().resetForTests();
        source = std::make_shared<MemoryTranslationSource>();
        LanguageManager::instance().setSource(source);
    }
    void TearDown() override { LanguageManager::instance().resetForTests(); }

    LanguageManager &lm() { return LanguageManager::instance(); }
    // Kept beside the manager so that a test can add or replace languages after the manager has
    // been given the source.
    std::shared_ptr<MemoryTranslationSource> source;
};

/// A window whose captions follow the language.
class SmallWindow : public QWidget
{
public:
    // The labels must exist before retranslate() writes to them. The direct call gives the first
    // texts; registering only arranges for the later switches.
    SmallWindow()
    {
        title = new QLabel(this);
        button = new QLabel(this);
        retranslate();
        registerRetranslate(this, [this] { retranslate(); });
    }
    void retranslate()
    {
        title->setText(FormText("TFSmall", "lTitle", "Caption", "Fiche œuvre"));
        button->setText(LangText("@Small.Str_Save", "Enregistrer"));
        ++runs;
    }
    QLabel *title;
    QLabel *button;
    int runs = 0;
};

} // namespace

// Texts in the code may hold a backslash and an n where a line break is meant, and these are
// turned even with no language loaded. An unknown escape is left alone here, whereas in a language
// file it is a fault.
TEST_F(LanguageTest, WithNoLanguageLoadedTextsKeepTheirCompiledFormWithEscapesTurned)
{
    EXPECT_FALSE(lm().isLoaded());
    EXPECT_EQ(lm().languageCode(), "fr");
    const QString text = LangText("@zelImporter.Err_XLSUnsupportedDocumentFormat",
                                  "XLS readfile : no filter suitable : cx=%s, xlsrw=%s. \\nTry opening the file in "
                                  "Excel and save it from there");
    EXPECT_EQ(text.count('\n'), 1);
    EXPECT_TRUE(text.endsWith("\nTry opening the file in Excel and save it from there"));
    EXPECT_EQ(lm().langText("@x.y", "a\\tb"), "a\tb");
    // A backslash before anything else stays.
    EXPECT_EQ(expandEscapes("C:\\dossier\\x"), "C:\\dossier\\x");
}

TEST_F(LanguageTest, KeysCompareWithoutRegardToCase)
{
    source->setLanguage("en", {{"@ListeAD.hint_cloneactor", "Clone this actor"}});
    ASSERT_TRUE(lm().setLanguage("en"));
    EXPECT_EQ(LangText("@listead.hint_cloneactor", "Dupliquer cet acteur"), "Clone this actor");
    EXPECT_TRUE(lm().hasText("@LISTEAD.HINT_CLONEACTOR"));
}

TEST_F(LanguageTest, AnEntryTheNewLanguageLacksKeepsTheTextItHad)
{
    // English has both entries, French only one and without the flag, so going from English to
    // French leaves the other with nothing to change to.
    source->setLanguage("en", {{"@About.Err_Http", "Error: %d %s"}, {"@About.Msg_LookingForUpdate", "Looking"}});
    source->setLanguage("fr", {{"@About.Msg_LookingForUpdate", "Recherche"}}); // lacks Err_Http
    EXPECT_EQ(LangText("@About.Err_Http", "Erreur : %d %s"), "Erreur : %d %s");
    lm().registerResourceString("@About.Msg_LookingForUpdate", "Recherche de mise à jour");

    ASSERT_TRUE(lm().setLanguage("en"));
    EXPECT_EQ(LangText("@About.Err_Http", "Erreur : %d %s"), "Error: %d %s");
    // Registered but never read: the pass followed it all the same.
    EXPECT_EQ(LangText("@About.Msg_LookingForUpdate", "Recherche de mise à jour"), "Looking");

    ASSERT_TRUE(lm().setLanguage("fr"));
    // The English text stays although the call passes a French default: the default does not
    // replace a text already translated.
    EXPECT_EQ(LangText("@About.Err_Http", "Erreur : %d %s"), "Error: %d %s");
    EXPECT_EQ(LangText("@About.Msg_LookingForUpdate", "Recherche de mise à jour"), "Recherche");

    // Two passes in a row change nothing.
    lm().translateResourceStrings();
    EXPECT_EQ(LangText("@About.Err_Http", "Erreur : %d %s"), "Error: %d %s");

    // The program's own language falls back on the texts of the code.
    source->setLanguage("fr", {}, true);
    // French is already the current language, but setting it again still loads the source anew, so
    // the flag just added takes effect.
    ASSERT_TRUE(lm().setLanguage("fr"));
    EXPECT_EQ(LangText("@About.Err_Http", "Erreur : %d %s"), "Erreur : %d %s");
}

TEST_F(LanguageTest, AnUnknownLanguageChangesNothing)
{
    EXPECT_EQ(LangText("@A.B", "texte"), "texte");
    EXPECT_FALSE(lm().setLanguage("de"));
    EXPECT_EQ(lm().languageCode(), "fr");
    EXPECT_EQ(LangText("@A.B", "texte"), "texte");
}

TEST_F(LanguageTest, SwitchingReTranslatesEveryOpenWindowAfterThePass)
{
    source->setLanguage("en", {{"TFSmall.lTitle.Caption", "Work record"}, {"@Small.Str_Save", "Save"}});
    source->setLanguage("fr", {}, true);
    // Held by pointer so that it can be closed midway, while the other window lives to the end.
    auto window = std::make_unique<SmallWindow>();
    SmallWindow other;
    EXPECT_EQ(window->title->text(), "Fiche œuvre");

    QStringList order;
    // The window is the context of both connections, so they end with it. Without that, the second
    // switch would run lambdas that read a destroyed window.
    QObject::connect(&lm(), &LanguageManager::beforeLanguageChange, window.get(), [&] {
        // The resource strings already hold the new language here.
        order << "before:" + LangText("@Small.Str_Save", "Enregistrer");
    });
    QObject::connect(&lm(), &LanguageManager::languageChanged, window.get(),
                     [&] { order << "after:" + window->button->text(); });
    ASSERT_TRUE(lm().setLanguage("en"));
    EXPECT_EQ(window->title->text(), "Work record");
    EXPECT_EQ(window->button->text(), "Save");
    EXPECT_EQ(other.title->text(), "Work record");
    // "after:Save" shows that the windows were retranslated before languageChanged was sent;
    // otherwise the button would still read "Enregistrer".
    EXPECT_EQ(order, (QStringList{"before:Save", "after:Save"}));

    // A closed window is forgotten; the others follow the next change.
    window.reset();
    ASSERT_TRUE(lm().setLanguage("fr"));
    EXPECT_EQ(other.title->text(), "Fiche œuvre");
    EXPECT_EQ(other.button->text(), "Enregistrer");
    // One run in the constructor and one for each of the two switches.
    EXPECT_EQ(other.runs, 3);
}
