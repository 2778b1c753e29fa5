#pragma once

// Shared set-up of the workshop tests: a group window open on a seeded group, its
// workshop tile shown, and helpers that read the log and the copyright lines back.

#include "../records/RecordsFixture.h"

#include "core/LangConsts.h"
#include "core/Utils.h"
#include "groups/Atelier2.h"
#include "groups/frameFicheGroupeAtelier.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TileBar.h"

#include <QPlainTextEdit>

namespace kest::test {

class WorkshopTest : public RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        kest::core::TDM *dm = module->dm.get();
        for (kest::db::PgQuery *q : {dm->qTypesGroupes, dm->qTypesFilms, dm->qLuTerritoires, dm->qRoles})
            q->open();
    }

    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        for (const char *key : {"idoeu", "idgroupe"})
            kest::core::UnregisterRecordForm(QLatin1String(key));
        RecordsTest::TearDown();
    }

    int newGroup(const QString &name = QStringLiteral("Groupe"))
    {
        return db.scalar(QStringLiteral("INSERT INTO groupes (nom) VALUES (%1) RETURNING idgroupe").arg(literal(name)))
            .toInt();
    }

    void addToGroup(int idgroupe, int idoeu)
    {
        db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(idgroupe).arg(idoeu));
    }

    int groupWork(int idgroupe, const QString &title)
    {
        const int id = newWork(title);
        addToGroup(idgroupe, id);
        return id;
    }

    kest::groups::TFAtelierCatalogue *open(int idgroupe)
    {
        auto *w = new kest::groups::TFAtelierCatalogue(nullptr, idgroupe);
        kest::core::ShowMdiChild(w);
        return w;
    }

    /// Opens the group window and shows the workshop tile `tile`; returns the host.
    kest::groups::TfrmFicheGroupeAtelier *openWorkshop(int idgroupe, const QString &tile)
    {
        window = new kest::groups::TFAtelierCatalogue(nullptr, idgroupe);
        kest::core::ShowMdiChild(window);
        EXPECT_TRUE(window->ActivateTile(QStringLiteral("tbiAtelier")));
        kest::groups::TfrmFicheGroupeAtelier *host = window->frmAtelier;
        EXPECT_TRUE(host->dxTileBar1->activateTile(tile));
        // A first line, so that a blank line appended shows as one (a blank line
        // appended to an empty log leaves it empty).
        window->mLogs->setPlainText(QStringLiteral("--"));
        return host;
    }

    /// The lines written since the workshop was opened.
    QStringList logLines() const { return window->mLogs->toPlainText().split(QLatin1Char('\n')).mid(1); }

    static QString lastLog(kest::groups::TFAtelierCatalogue *w, int count = 1)
    {
        const QStringList all = w->mLogs->toPlainText().split(QLatin1Char('\n'));
        return all.mid(qMax(0, all.size() - count)).join(QLatin1Char('\n'));
    }

    /// One column of the copyright lines of a work, by line id: "v1|v2|..." (NULL: "-").
    QString lines(int idoeu, const QString &column) const
    {
        return db.scalar(QStringLiteral("SELECT string_agg(COALESCE(%1::text,'-'), '|' ORDER BY idcopyright) "
                                        "FROM copyrightad WHERE idoeu=%2")
                             .arg(column)
                             .arg(idoeu));
    }

    /// The lines of a work, by actor name, role and id: "NAME v1 v2 ..." with the values
    /// of the columns ("-" for NULL; shares to two decimals), lines joined by " | ".
    QString actorLines(int idoeu, const QString &columns = QStringLiteral("role")) const
    {
        static const QStringList shares{"qpdepsacem", "qpdrmsacem", "qpphonosacem", "mechowned", "perfowned",
                                        "syncowned",  "mechcoll",   "perfcoll",     "synccoll",  "qpspecialsplitrate"};
        QStringList parts;
        for (const QString &c : columns.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            parts << (shares.contains(c) ? QStringLiteral("COALESCE(round(ca.%1::numeric,2)::text,'-')").arg(c)
                                         : QStringLiteral("COALESCE(ca.%1::text,'-')").arg(c));
        return db.scalar(QStringLiteral("SELECT string_agg(a.nom || ' ' || %1, ' | ' ORDER BY a.nom, ca.role, "
                                        "ca.idcopyright) FROM copyrightad ca JOIN ad a ON a.idad=ca.idad "
                                        "WHERE ca.idoeu=%2")
                             .arg(parts.join(QStringLiteral(" || ' ' || ")))
                             .arg(idoeu));
    }

    kest::groups::TFAtelierCatalogue *window = nullptr;
};

} // namespace kest::test
