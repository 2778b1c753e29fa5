/*
 * Checks the window that edits one row of the rights table, comparing what it shows with what the
 * database stores. A test inserts its rows by SQL, opens the window on a key (-1 when there is no
 * row yet), edits through the vertical grid or the query, then reads the row back. Answers to
 * dialogs are queued before the call that asks, because the question is raised and answered while
 * that call runs.
 */
#include "RecordsFixture.h"

#include "platform/db/DatasetModel.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheDroits.h"

using kest::records::TFFicheDroit;
using kest::ui::Dialogs;

namespace {

class RightsLineWindowTest : public kest::test::RecordsTest
{
protected:
    std::unique_ptr<TFFicheDroit> open(int idright)
    {
        auto w = std::make_unique<TFFicheDroit>(nullptr, idright);
        // The unique_ptr owns the window. If Qt also deleted it on close, the pointer would dangle
        // and the window would be freed twice.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        return w;
    }

    // Takes the column list together with its VALUES clause, so a test sets just the fields it
    // needs and leaves the others to the table. RETURNING hands back the generated key.
    int newRight(const QString &columns) const
    {
        return db.scalar(QStringLiteral("INSERT INTO rights %1 RETURNING idright").arg(columns)).toInt();
    }
};

} // namespace

TEST_F(RightsLineWindowTest, ANewLineGetsItsKeyWhenPostedAndIsReadBack)
{
    const int work = newWork("Work");
    auto w = open(-1);
    EXPECT_EQ(w->windowTitle(), "Saisie de droits");
    EXPECT_EQ(w->qRights->recordCount(), 0);
    // Passes when the value is either invalid or null: without a row there must be no amount.
    EXPECT_FALSE(w->vgRights->value("amountpaid").isValid() && !w->vgRights->value("amountpaid").isNull());

    // What a caller creating a line does.
    w->qRights->append();
    w->qRights->setValue("idoeu", work);
    EXPECT_TRUE(w->vgRights->isRowEditable("amountpaid"));
    EXPECT_TRUE(w->vgRights->setValue("amountpaid", 99.5));
    // The import's information stays read-only on a new line too.
    for (const char *row : {"idimport", "created", "creator", "tabname", "linenumber", "debuginfo", "tmpzoneid"}) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(w->vgRights->isRowEditable(row));
    }
    // The key is still unknown here; it comes with the insert that bOkClick triggers.
    EXPECT_TRUE(w->qRights->field("idright").isNull());
    w->bOkClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join('|').toStdString();
    const QString id = db.scalar(QStringLiteral("SELECT idright FROM rights WHERE idoeu=%1 AND amountpaid=99.5").arg(work));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(w->qRights->field("idright").asString(), id);
    // The sequence's last value equals the new key, so saving and reading back drew one number and
    // did not use up a second.
    EXPECT_EQ(id, db.scalar("SELECT last_value FROM rights_idright_seq"));
    // The server's defaults are read back with the row.
    EXPECT_FALSE(w->qRights->field("created").isNull());
    EXPECT_FALSE(w->qRights->field("creator").isNull());
    EXPECT_TRUE(w->qRights->field("idimport").isNull());
}

TEST_F(RightsLineWindowTest, ClosingAfterALookupChangeAsksToSave)
{
    const int work = newWork("Work");
    const int other = newWork("Other");
    const QString tp = db.scalar("INSERT INTO thirdparty (nom) VALUES ('Tiers') RETURNING idthirdparty");
    // The third party was inserted by SQL, behind this shared query, which needs a refresh to see
    // it.
    module->dm->qThirdParty->refresh();
    struct Case {
        const char *answer;
        bool closed;
        const char *stored; // idthirdparty afterwards
    } cases[] = {{"No", true, "-"}, {"Cancel", false, "-"}, {"Yes", true, "TP"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Clears the texts recorded for the previous case, which would otherwise appear in the
        // exact list compared below.
        Dialogs::resetScript();
        const int line = newRight(QStringLiteral("(idoeu, idimport) VALUES (%1, 3)").arg(work));
        auto w = open(line);
        // The import's information of an existing line is not editable either.
        EXPECT_FALSE(w->vgRights->isRowEditable("idimport"));
        EXPECT_TRUE(w->vgRights->setValue("idthirdparty", tp.toInt()));
        EXPECT_TRUE(w->HasPendingEdits());
        Dialogs::queueAnswer(QString::fromLatin1(c.answer));
        EXPECT_EQ(w->close(), c.closed);
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Enregistrer ces modifications ?"});
        // The import number is appended to show that it survives the save: with third party 7, Yes
        // gives "73", while No and Cancel give "-3".
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(idthirdparty::TEXT,'-') || idimport FROM rights "
                                           "WHERE idright=%1").arg(line)),
                  QString::fromLatin1(c.stored).replace("TP", tp) + "3");
        // After Cancel the edit is still pending. It is dropped here so that the second close has
        // nothing to ask.
        if (!c.closed) {
            w->qRights->cancel();
            w->close();
        }
    }
    Q_UNUSED(other);
}

TEST_F(RightsLineWindowTest, RowsFollowTheCatalogueAndTheLanguage)
{
    const int line = newRight("(amountpaid, sharepaid) VALUES (10, 12.5)");
    auto w = open(line);
    // The work twice, the society's category folded, the key hidden.
    const QStringList names = w->vgRights->rowNames();
    EXPECT_EQ(names.mid(0, 4), (QStringList{"idright", "Oeuvre", "idoeu", "idthirdparty"}));
    EXPECT_FALSE(w->vgRights->isRowVisible("idright"));
    EXPECT_FALSE(w->vgRights->isCategoryExpanded("catSACEM"));
    // Counts positions in the row order, so adding or removing a row between these two changes the
    // 80.
    EXPECT_EQ(names.indexOf("sacem_av_paysorigine") - names.indexOf("catSACEM"), 80);
    EXPECT_EQ(w->vgRights->row("Oeuvre").caption, "Œuvre");
    EXPECT_TRUE(w->vgRights->row("Oeuvre").bold);
    // The stored number is already a percentage: 12.5 is formatted, not multiplied by 100.
    EXPECT_EQ(w->vgRights->displayText("sharepaid"), "12,50 %");
    // Long captions of the catalogue where it has a text.
    EXPECT_EQ(w->vgRights->row("familyofrights_text").caption, "Famille de droits (texte)");
    EXPECT_EQ(w->vgRights->row("centreimputation").caption, "Centre d'imputation");

    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    // The two keys write their prefix with different case, and both texts must be found.
    source->setLanguage("en", {{"@dbrights.familyofrights_text_long", "Family of rights (text)"},
                               {"@dbRights.amountpaid_long", "Amount paid"}});
    auto &lm = kest::l10n::LanguageManager::instance();
    lm.setSource(source);
    ASSERT_TRUE(lm.setLanguage("en"));
    EXPECT_EQ(w->vgRights->row("familyofrights_text").caption, "Family of rights (text)");
    EXPECT_EQ(w->vgRights->row("amountpaid").caption, "Amount paid");
    EXPECT_EQ(w->vgRights->row("Oeuvre").caption, "Œuvre"); // no text for the work's field
    w->close();
}
