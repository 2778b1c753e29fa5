#pragma once

// The fixture of the format runs through "Démarrer": the chain fixtures' works
// and rights holders, a sending company, a group of two works, the switches of
// the text formats set on the third party "World partner", and helpers that
// read the run folder and the records back.

#include "../../records/RecordsFixture.h"
#include "ExportWindowTestSupport.h"

#include "core/DM_QuickQueries.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <set>
#include <utility>
#include <vector>

namespace kest::test {

using namespace kest::exporting;
using kest::ui::Dialogs;

/// A seeded catalogue of two works in a group, a company, and the export window
/// opened on them for the third party "World partner" and its own formats.
class FormatsRunTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        kest::core::CreateDMQ(module->dm->PgConnection1);
        Dialogs::enableScripting();
        db.exec(chainFixture("world.sql"));
        db.exec(chainFixture("example1.sql"));
        db.exec(chainFixture("example2.sql"));
        db.exec(QStringLiteral(R"SQL(
INSERT INTO societes (idsociete, nom, codecae, cwr_3lettercode) VALUES (1, 'Éditions Kest', '123456789', 'KST');
INSERT INTO typesgroupes (idtypegroupe, nom) VALUES (8, 'Catalogues') ON CONFLICT DO NOTHING;
UPDATE ad SET lastname=split_part(nom, ' ', 1), firstname='Prénom' WHERE idad IN (11, 12, 13);
UPDATE oeu SET lyrics=E'Premier couplet\r\nsecond; couplet', iswc='T-034.524.680-1' WHERE idoeu=101;
UPDATE thirdparty SET catexpmlc=true, catexpcs=true, catexpboem=true, catexpmewo=true, catexprex1=true,
    catexpcs_version=2 WHERE idthirdparty=1;
)SQL"));
        group = db.scalar(QStringLiteral("INSERT INTO groupes (nom, idtypegroupe) VALUES ('Catalogue été', 8) "
                                         "RETURNING idgroupe")).toInt();
        db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, 101), (%1, 102)").arg(group));
        kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    }

    void TearDown() override
    {
        for (const QPointer<TFExportCatalogueV3> &w : windows)
            delete w.data();
        delete kest::core::DMQ;
        kest::core::DMQ = nullptr;
        RecordsTest::TearDown();
    }

    /// The window ready to run the third party's own formats on the raw copyright.
    TFExportCatalogueV3 &open()
    {
        auto *w = new TFExportCatalogueV3(nullptr);
        windows << w;
        w->cbGroupes->setValue(group);
        w->cbSociete->setValue(1);
        w->cbCopyrightType->setCurrentIndex(w->cbCopyrightType->findData(QStringLiteral("BRUT")));
        w->cbFormat->setCurrentIndex(w->cbFormat->findData(QStringLiteral("TIERS")));
        w->EDestination->setText(dest.path());
        const int idcol = w->qThirdParty->fieldIndex(QStringLiteral("idthirdparty"));
        for (int r = 0; r < w->qThirdParty->recordCount(); ++r)
            if (w->qThirdParty->valueAt(r, idcol).toInt() == 1)
                kest::ui::toggleRowCheck(*w->vThirdParties, w->vThirdParties->gridRowOf(r));
        return *w;
    }

    /// The folder of the third party in the (single) run folder.
    QString partnerFolder() const
    {
        const QStringList runs = QDir(dest.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return runs.size() == 1 ? dest.path() + u'/' + runs.first() + QStringLiteral("/World partner/") : QString();
    }

    /// format → file name recorded, in the order of the records.
    std::vector<std::pair<QString, QString>> recordedExports() const
    {
        std::vector<std::pair<QString, QString>> out;
        const QStringList rows = db.scalar(QStringLiteral("SELECT string_agg(format || '|' || nomfichier, E'\\n' "
                                                          "ORDER BY idexport) FROM exports"))
                                     .split(u'\n', Qt::SkipEmptyParts);
        for (const QString &r : rows)
            out.emplace_back(r.section(u'|', 0, 0), r.section(u'|', 1));
        return out;
    }

    /// A set of rows of the database, each cell joined with "|".
    std::multiset<QString> dbRows(const QString &sql) const
    {
        std::multiset<QString> out;
        for (const QString &r : db.scalar(QStringLiteral("SELECT string_agg(x, E'\\n') FROM (%1) t(x)").arg(sql))
                                    .split(u'\n', Qt::SkipEmptyParts))
            out.insert(r);
        return out;
    }

    int group = 0;
    QList<QPointer<TFExportCatalogueV3>> windows;
    QTemporaryDir dest;
};

} // namespace kest::test
