/*
 * Shows one group in a small read-only window: its name in bold, then its number, type, count of
 * works and notes. The constructor reads all of it in one query and shows the window itself, so
 * creating the object is enough. InitAtelierCatalogueUnit hands the record opener a maker that
 * creates such a window, without owner, for a given idgroupe.
 */
#include "groups/AtelierCatalogue.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"

#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace kest::groups {

using kest::core::DM;

TFAtelierCatalogue::TFAtelierCatalogue(QWidget *AOwner, int AIdGroupe)
    : QWidget(AOwner, Qt::Window)
    , m_idGroupe(AIdGroupe)
{
    setObjectName(QStringLiteral("FAtelierCatalogue"));
    if (!DM)
        throw std::runtime_error("TFAtelierCatalogue: no database");
    kest::db::PgQuery group(DM->PgConnection1);
    // The left join keeps a group that has no type: its row still comes back, with an empty
    // grouptype, so an empty result can only mean an unknown idgroupe.
    group.setSql(QStringLiteral("SELECT g.*, tg.nom AS grouptype, "
                                "(SELECT COUNT(*) FROM oegroupes og WHERE og.idgroupe=g.idgroupe) AS nboe "
                                "FROM groupes g LEFT JOIN typesgroupes tg ON tg.idtypegroupe=g.idtypegroupe "
                                "WHERE g.idgroupe=:idgroupe"));
    group.bind(QStringLiteral("idgroupe"), AIdGroupe);
    group.open();
    if (group.recordCount() == 0)
        throw std::runtime_error(LangText(QStringLiteral("@AtelierCatalogue.Err_UnknownGroup"),
                                          QStringLiteral("Le groupe %1 n'existe pas"))
                                     .arg(AIdGroupe)
                                     .toStdString());
    setAttribute(Qt::WA_DeleteOnClose);
    const QString name = group.field(QStringLiteral("nom")).asString();
    setWindowTitle(name);
    auto *layout = new QVBoxLayout(this);
    m_name = new QLabel(name, this);
    m_name->setObjectName(QStringLiteral("lNom"));
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_details = new QLabel(this);
    m_details->setObjectName(QStringLiteral("lDetails"));
    // The notes are free text: as plain text, any markup in them shows as typed.
    m_details->setTextFormat(Qt::PlainText);
    // The three texts go in through a single arg call, so a type named "A %4" prints as it is
    // instead of taking in the notes.
    m_details->setText(LangText(QStringLiteral("@AtelierCatalogue.Msg_Details"),
                                QStringLiteral("N° %1 — %2\n%3 œuvre(s)\n%4"))
                           .arg(AIdGroupe)
                           .arg(group.field(QStringLiteral("grouptype")).asString(),
                                group.field(QStringLiteral("nboe")).asString(),
                                group.field(QStringLiteral("notes")).asString()));
    layout->addWidget(m_name);
    layout->addWidget(m_details);
    layout->addStretch();
    resize(420, 200);
    show();
}

QString TFAtelierCatalogue::groupName() const
{
    return m_name->text();
}

void InitAtelierCatalogueUnit()
{
    kest::core::RegisterRecordForm(QStringLiteral("idgroupe"),
                                   [](int id) -> QWidget * { return new TFAtelierCatalogue(nullptr, id); });
}

} // namespace kest::groups
