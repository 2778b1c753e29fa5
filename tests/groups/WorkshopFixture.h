#pragma once

// Shared set-up of the workshop tests: a group window open on a seeded group, its
// workshop tile shown, and helpers that read the log and the rows back.

#include "../records/RecordsFixture.h"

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
    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        RecordsTest::TearDown();
    }

    int newGroup(const QString &name = QStringLiteral("Groupe"))
    {
        return db.scalar(QStringLiteral("INSERT INTO groupes (nom) VALUES (%1) RETURNING idgroupe").arg(literal(name)))
            .toInt();
    }

    int groupWork(int idgroupe, const QString &title)
    {
        const int id = newWork(title);
        db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(idgroupe).arg(id));
        return id;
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

    /// One column of the copyright lines of a work, by line id: "v1|v2|..." (NULL: "-").
    QString lines(int idoeu, const QString &column) const
    {
        return db.scalar(QStringLiteral("SELECT string_agg(COALESCE(%1::text,'-'), '|' ORDER BY idcopyright) "
                                        "FROM copyrightad WHERE idoeu=%2")
                             .arg(column)
                             .arg(idoeu));
    }

    kest::groups::TFAtelierCatalogue *window = nullptr;
};

} // namespace kest::test
