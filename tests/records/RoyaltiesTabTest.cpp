/*
 * Tests the royalties tab of a work, which has two states: editing the work's own rows, or showing
 * read-only the rows of agreements linked to it through groups. Rows of three kinds share the
 * royaltiesad table: a row with idoeu belongs to a work, one with idagreement to an agreement, and
 * one with only idad holds the default rates of a rights holder. The helpers seed these rows and
 * the group links, frame() loads the tab, and own() reads back what was really written for the
 * work.
 */
#include "RecordsFixture.h"

#include "platform/db/DatasetModel.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/ModelFields.h"
#include "records/frameFicheOeuvreRoyalties.h"

#include <QLabel>

using kest::records::TfrmFicheOeuvreRoyalties;
using kest::ui::Dialogs;

namespace {

class RoyaltiesTabTest : public kest::test::RecordsTest
{
protected:
    std::unique_ptr<TfrmFicheOeuvreRoyalties> frame(int idoeu)
    {
        // The work's id is set before Instanciate, which picks the state from that work's rows.
        // Rows and agreements must therefore be in the database before this call.
        auto f = std::make_unique<TfrmFicheOeuvreRoyalties>();
        f->SetUniqueId(idoeu);
        f->Instanciate();
        return f;
    }

    /// An agreement with one royalty row per rate given, in a group holding the work.
    int agreementFor(int idoeu, const QString &name, int type, bool active, int level, double rate)
    {
        // Makes the agreement, a holder of its own and a single royalty row with the given rate,
        // then links the work to it. The row carries idagreement and no idoeu, so own() does not
        // count it as a row of the work.
        const QString id = db.scalar(QStringLiteral("INSERT INTO agreements (libelle, idtypecontrat, isactive, etage, "
                                                    "datemin, datemax) VALUES (%1, %2, %3, %4, '2020-01-01', "
                                                    "'2020-12-31') RETURNING idagreement")
                                         .arg(literal(name))
                                         .arg(type)
                                         .arg(active ? "TRUE" : "FALSE")
                                         .arg(level));
        db.exec(QStringLiteral("INSERT INTO royaltiesad (idagreement, idad, qpdep) VALUES (%1, %2, %3)")
                    .arg(id)
                    .arg(newHolder(name + QStringLiteral(" ad")))
                    .arg(rate));
        linkGroup(idoeu, id.toInt());
        return id.toInt();
    }

    void linkGroup(int idoeu, int idagreement)
    {
        // A work reaches its agreement in two steps: oegroupes ties it to a group, and the group
        // names the agreement. Each call makes a new group, so calling it twice gives two paths to
        // the same agreement.
        const QString g = db.scalar(
            QStringLiteral("INSERT INTO groupes (nom, idagreement) VALUES ('g', %1) RETURNING idgroupe").arg(idagreement));
        db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(g).arg(idoeu));
    }

    QString own(int idoeu, const QString &expression) const
    {
        // Joins the value of each own row with spaces in idroyalty order, with "-" for NULL.
        // Without rows string_agg yields NULL, which the tests see as "<null>". The expression
        // must not contain a % followed by a digit, as the second arg() would fill it in.
        return db.scalar(QStringLiteral("SELECT string_agg(COALESCE((%1)::TEXT,'-'), ' ' ORDER BY idroyalty) "
                                        "FROM royaltiesad WHERE idoeu=%2")
                             .arg(expression)
                             .arg(idoeu));
    }
};

} // namespace

TEST_F(RoyaltiesTabTest, FooterTotalsAreRedBeyondOnePointAndOrangeWithin)
{
    // The colour depends on the distance of the total from 100. 50 + 50.5 = 100.5 is 0.5 away and
    // 50 + 49.2 = 99.2 is 0.8 away, both orange; 60 + 41.5 = 101.5 is 1.5 away and red. In the
    // last case the weighted total is 50 x 80 / 100 = 40, while the colour checked is that of the
    // plain total of 50.
    struct Case {
        const char *name;
        QList<QPair<double, double>> rows; // rate, base
        const char *plain;
        const char *weighted;
        const char *look; // "", "orange", "red" for the plain total
    } cases[] = {
        {"100 is plain", {{50, 100}, {50, 100}}, "100,00 %", "100,00 %", ""},
        {"100.5 is orange", {{50, 100}, {50.5, 100}}, "100,50 %", "100,50 %", "orange"},
        {"99.2 is orange", {{50, 100}, {49.2, 100}}, "99,20 %", "99,20 %", "orange"},
        {"101.5 is red", {{60, 100}, {41.5, 100}}, "101,50 %", "101,50 %", "red"},
        {"the weighted line counts rate x base / 100", {{50, 80}}, "50,00 %", "40,00 %", "red"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own work, so its totals do not include the rows of the cases before.
        const int id = newWork(QString::fromLatin1(c.name));
        for (const auto &r : c.rows)
            db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, qpdep, baseredevance) VALUES (%1, %2, %3)")
                        .arg(id)
                        .arg(r.first)
                        .arg(r.second));
        auto f = frame(id);
        EXPECT_FALSE(f->IsReadOnlyMode());
        EXPECT_EQ(f->gRoyalties->footerText(QStringLiteral("qpdep"), 0), QString::fromLatin1(c.plain));
        EXPECT_EQ(f->gRoyalties->footerText(QStringLiteral("qpdep"), 1), QString::fromLatin1(c.weighted));
        const std::optional<kest::ui::CellStyle> look = f->gRoyalties->footerStyle(QStringLiteral("qpdep"), 0);
        // Without a style the result is an empty text. Otherwise only the red component is looked
        // at: 200 counts as red and another value as orange.
        const QString seen = !look ? QString() : look->textColor->red() == 200 ? QStringLiteral("red") : QStringLiteral("orange");
        EXPECT_EQ(seen, QString::fromLatin1(c.look));
        EXPECT_EQ(f->gRoyalties->footerText(QStringLiteral("idad"), 0), "Total taux");
        EXPECT_EQ(f->gRoyalties->footerText(QStringLiteral("idad"), 1), "Total taux x BaseRedevance");
        // A rate column without any value is neither coloured nor zero.
        EXPECT_TRUE(f->gRoyalties->footerText(QStringLiteral("qpdrm"), 0).isEmpty());
        EXPECT_FALSE(f->gRoyalties->footerStyle(QStringLiteral("qpdrm"), 1).has_value());
    }
}

TEST_F(RoyaltiesTabTest, AWorkWithoutOwnRowsShowsAndCopiesItsActiveAgreementsOfTheTopLevel)
{
    const int id = newWork(QStringLiteral("Héritée"));
    // Only "Niveau 2" may show. "Inactif" at level 3 is not active and "Édition" at level 5 is of
    // type 2, so both drop out before the top level is chosen; taking level 5 first would leave
    // nothing to show. Among the remaining levels 1 and 2, the higher wins.
    agreementFor(id, QStringLiteral("Niveau 1"), 1, true, 1, 11);
    const int top = agreementFor(id, QStringLiteral("Niveau 2"), 8, true, 2, 22);
    linkGroup(id, top); // two groups of the same agreement: its rows once
    agreementFor(id, QStringLiteral("Inactif"), 1, false, 3, 33);
    agreementFor(id, QStringLiteral("Édition"), 2, true, 5, 55);

    auto f = frame(id);
    ASSERT_TRUE(f->IsReadOnlyMode());
    // One row, although two groups lead to the agreement: a plain join over the groups would list
    // it twice.
    EXPECT_EQ(f->qRoyaltiesContrats->recordCount(), 1);
    EXPECT_EQ(f->qRoyaltiesContrats->field(QStringLiteral("qpdep")).asString(), "22");
    EXPECT_EQ(f->qRoyaltiesContrats->field(QStringLiteral("nomcontrat")).asString(),
              QStringLiteral("Niveau 2 (2020-01-01 → 2020-12-31)"));
    EXPECT_TRUE(f->lgWarning->isVisibleTo(f.get()));
    EXPECT_EQ(f->lWarning->text(),
              "ATTENTION : les données affichées sont celles des contrats liés à l'œuvre via les groupes");
    EXPECT_FALSE(f->gRoyalties->navigator()->isVisibleTo(f.get()));
    EXPECT_TRUE(f->gRoyaltiesContrats->isVisibleTo(f.get()));
    EXPECT_EQ(f->gRoyaltiesContrats->groupFields(), (QStringList{"nomcontrat", "iddyncondition"}));

    // "Define own" writes nothing and shows the empty own rows.
    f->DefineOwnClick();
    EXPECT_FALSE(f->IsReadOnlyMode());
    EXPECT_FALSE(f->lgWarning->isVisibleTo(f.get()));
    EXPECT_TRUE(f->gRoyalties->navigator()->isVisibleTo(f.get()));
    EXPECT_EQ(own(id, QStringLiteral("qpdep")), "<null>");

    // Copying takes exactly the rows shown.
    f->HandleRefresh();
    ASSERT_TRUE(f->IsReadOnlyMode());
    f->CopyFromAgreementsClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    // The copy carries the rate but not the idagreement, which makes it a row of the work, and the
    // session's user is its creator.
    EXPECT_EQ(own(id, QStringLiteral("qpdep||'/'||COALESCE(idagreement::TEXT,'none')||'/'||(creator=SESSION_USER)")),
              "22/none/true");
    EXPECT_FALSE(f->IsReadOnlyMode());
    EXPECT_EQ(f->qRoyalties->recordCount(), 1);

    // With rows of its own the agreements are never shown.
    auto again = frame(id);
    EXPECT_FALSE(again->IsReadOnlyMode());
    // The agreements' query is not even opened when the work has own rows.
    EXPECT_FALSE(again->qRoyaltiesContrats->isActive());
}

TEST_F(RoyaltiesTabTest, AFailedCopyFromTheAgreementsLeavesNothingBehind)
{
    const int id = newWork(QStringLiteral("Refus"));
    // Both agreements are active, of the same type and at the same level, so both rows are shown
    // and both would be copied.
    agreementFor(id, QStringLiteral("A"), 1, true, 1, 10);
    agreementFor(id, QStringLiteral("B"), 1, true, 1, 20);
    // Refuses the rate 20 only on a row that has an idoeu, that is on the copy. Since the rate 10
    // is accepted, finding no own row afterwards shows that the copy is written as a whole or not
    // at all.
    db.exec("CREATE FUNCTION refuse_second() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN IF NEW.qpdep = 20 AND NEW.idoeu IS NOT NULL THEN RAISE EXCEPTION 'refusé'; END IF; "
            "RETURN NEW; END$$");
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON royaltiesad FOR EACH ROW EXECUTE FUNCTION refuse_second()");
    auto f = frame(id);
    ASSERT_TRUE(f->IsReadOnlyMode());
    f->CopyFromAgreementsClick();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"refusé"});
    EXPECT_EQ(own(id, QStringLiteral("qpdep")), "<null>");
    // The tab stays on the agreements after the failure, with both rows still listed.
    EXPECT_TRUE(f->IsReadOnlyMode());
    EXPECT_EQ(f->qRoyaltiesContrats->recordCount(), 2);
}

TEST_F(RoyaltiesTabTest, ChoosingAHolderTakesItsDefaultRates)
{
    const int id = newWork(QStringLiteral("Défauts"));
    const int withDefaults = newHolder(QStringLiteral("Avec"));
    const int without = newHolder(QStringLiteral("Sans"));
    // A row with neither work nor agreement holds the default rates of its holder. The NULL is
    // deliberate: it shows below that an empty default also replaces a rate.
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idad, qpdep, qpdrm, qpautre5) VALUES (%1, NULL, 30, 5)")
                .arg(withDefaults));
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, qpdep, qpdrm, baseredevance, description) "
                           "VALUES (%1, 10, 10, 80, 'ligne')")
                .arg(id));
    auto f = frame(id);
    const int idadColumn = f->qRoyalties->fieldIndex(QStringLiteral("idad"));
    // The holder is changed through the model, as an edit in the grid would do, and not directly
    // in the query.
    const QModelIndex cell = f->dsRoyalties->index(0, idadColumn);

    // A holder without a default row leaves the rates as they were, 10 and 10.
    ASSERT_TRUE(f->dsRoyalties->setData(cell, without, Qt::EditRole));
    f->qRoyalties->post();
    EXPECT_EQ(own(id, QStringLiteral("idad||'/'||qpdep||'/'||qpdrm")), QStringLiteral("%1/10/10").arg(without));

    // The defaults replace the rates, empty ones included: qpdep goes from 10 to NULL, qpdrm from
    // 10 to 30, and qpautre5 becomes 5. The base of 80 and the description are not rates and stay.
    ASSERT_TRUE(f->dsRoyalties->setData(cell, withDefaults, Qt::EditRole));
    f->qRoyalties->post();
    EXPECT_EQ(own(id, QStringLiteral("idad||'/'||COALESCE(qpdep::TEXT,'null')||'/'||qpdrm||'/'||qpautre5||'/'||"
                                     "baseredevance||'/'||description")),
              QStringLiteral("%1/null/30/5/80/ligne").arg(withDefaults));

    // Clearing the holder takes nothing over and does not fail.
    ASSERT_TRUE(f->dsRoyalties->setData(cell, QVariant(), Qt::EditRole));
    f->qRoyalties->post();
    EXPECT_EQ(own(id, QStringLiteral("COALESCE(idad::TEXT,'none')||'/'||qpdrm")), "none/30");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    // Groupings of rights holders are not offered.
    db.exec(QStringLiteral("UPDATE ad SET isgroupead=TRUE WHERE idad=%1").arg(without));
    // The holder was changed by SQL behind the open lookup, which has to be read again to see it.
    module->dm->qluAdRoy->refresh();
    const kest::ui::LookupList holders = f->gRoyalties->columnDef(QStringLiteral("idad")).edit.lookup;
    ASSERT_TRUE(holders.popupFilter);
    QStringList offered;
    // Applies the filter row by row to learn which holders would be offered, since the model
    // itself may hold more rows than that.
    for (int r = 0; r < holders.model->rowCount(); ++r)
        if (holders.popupFilter(holders.model, r))
            offered << holders.textAt(r);
    EXPECT_TRUE(offered.contains("Avec"));
    EXPECT_FALSE(offered.contains("Sans"));
}

TEST_F(RoyaltiesTabTest, NewAndDuplicatedRowsAndTheCloseQuestion)
{
    const int id = newWork(QStringLiteral("Lignes"));
    auto f = frame(id);
    f->qRoyalties->append();
    f->qRoyalties->setValue(QStringLiteral("qpdep"), 12.5);
    f->qRoyalties->post();
    // Only the rate was entered. The base of 100 is filled in for a new row, and the work's id
    // too, or own() would not find it.
    EXPECT_EQ(own(id, QStringLiteral("qpdep||'/'||baseredevance")), "12.5/100");
    EXPECT_EQ(f->qDescriptions->recordCount(), 0);

    // Puts the grid on the row just posted, the one to be duplicated.
    ASSERT_TRUE(f->gRoyalties->locate(QStringLiteral("idroyalty"), f->qRoyalties->field(QStringLiteral("idroyalty")).value()));
    f->qRoyalties->edit();
    f->qRoyalties->setValue(QStringLiteral("description"), QStringLiteral("Radio"));
    // The description is still an unposted edit at this point. It must be saved before the copy is
    // made, which is why both rows end up with "Radio".
    f->DuplicateClick();
    EXPECT_EQ(own(id, QStringLiteral("qpdep||'/'||description")), "12.5/Radio 12.5/Radio");
    EXPECT_EQ(f->qRoyalties->recordCount(), 2);
    // The descriptions used on the work are offered again.
    EXPECT_EQ(f->qDescriptions->recordCount(), 1);

    f->qRoyalties->edit();
    f->qRoyalties->setValue(QStringLiteral("qpdep"), 1.0);
    bool canClose = true;
    // Cancel keeps the tab open with the edit still pending, so the second close query below has
    // something to ask about. No then lets it close without writing the rate 1, and both rows keep
    // 12.5.
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    f->FrameCloseQuery(canClose);
    EXPECT_FALSE(canClose);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Enregistrer les modifications apportées aux royalties ?"});
    canClose = true;
    Dialogs::queueAnswer(QStringLiteral("No"));
    f->FrameCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_EQ(own(id, QStringLiteral("qpdep")), "12.5 12.5");
}
