/*
 * Edits the album and recording columns of a group row and copies album data down to the ISRC code
 * rows of the group's works. Two field tables drive the form: FrameEnter turns each entry into a
 * label and an editor, and retranslate finds the labels again by names derived from the same
 * entries. The constructor makes just the button and the ISRC box, since the editors need the
 * group row, which is known once FrameEnter has found the enclosing window. The copy runs in the
 * database, from the saved group row and not from the editors.
 */
#include "groups/frameFicheGroupeDisque.h"

#include "core/DataModule.h"
#include "groups/Atelier2.h"
#include "groups/GroupRowEditors_p.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;
using kest::ui::EditorKind;

namespace {

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmFicheGroupeDisque"), component, property, QString::fromUtf8(french));
}

// The field is the column name in the group row and, behind "l_", the object name of its label.
// Dates and lookups carry a maxLength of 0, as they have no text to limit.
struct DiscField {
    const char *field;
    const char *caption;
    EditorKind kind;
    int maxLength;
};

const DiscField kAlbum[] = {
    {"rec_albumtitle", "Titre", EditorKind::Text, 200},
    {"rec_label", "Label", EditorKind::Text, 50},
    {"rec_performer", "Artiste / interprète", EditorKind::Text, 200},
    {"rec_albumref", "Référence", EditorKind::Text, 30},
    {"rec_upc", "UPC", EditorKind::Text, 15},
    {"rec_scpp_genre", "Genre SCPP", EditorKind::Lookup, 0},
};
const DiscField kIsrc[] = {
    {"rec_isrcprefix", "Préfixe ISRC", EditorKind::Text, 4},
    {"rec_date_record", "Date d'enregistrement", EditorKind::Date, 0},
    {"rec_date_release", "Date de sortie", EditorKind::Date, 0},
};

} // namespace

// The number identifies a genre, not its place in the list: the values start at 2 and skip 8, so
// the third entry has the value 4.
QList<QPair<int, QString>> ScppGenres()
{
    return {{2, QStringLiteral("JAZZ / BLUES")},
            {3, QStringLiteral("CLASSIQUE")},
            {4, QStringLiteral("LIVRE DISQUE")},
            {5, QStringLiteral("RECIT")},
            {6, QStringLiteral("MUSIQUE DU MONDE")},
            {7, QStringLiteral("MUSIQUE MILITAIRE")},
            {9, QStringLiteral("ILLUSTRATION SONORE")},
            {10, QStringLiteral("LYRIQUE")},
            {11, QStringLiteral("HIP-HOP / RAP")},
            {12, QStringLiteral("POP")},
            {13, QStringLiteral("ELECTRONIQUE")},
            {14, QStringLiteral("ALTERNATIVE")},
            {15, QStringLiteral("DANCE")},
            {16, QStringLiteral("CHANSON FRANCAISE")},
            {17, QStringLiteral("ROCK")},
            {18, QStringLiteral("R&B / SOUL")},
            {19, QStringLiteral("BANDE ORIGINALE (BOF)")},
            {20, QStringLiteral("MUSIQUE POUR ENFANTS")},
            {21, QStringLiteral("LIVRES AUDIO")},
            {22, QStringLiteral("SONS DE LA NATURE")},
            {23, QStringLiteral("MUSIQUE RELIGIEUSE")},
            {24, QStringLiteral("CHANSON INTERNATIONALE")}};
}

TfrmFicheGroupeDisque::TfrmFicheGroupeDisque(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheGroupeDisque"));
    BCopyToISRCs = new QPushButton;
    BCopyToISRCs->setObjectName(QStringLiteral("BCopyToISRCs"));
    BCopyToISRCs->setIcon(kest::ui::sharedImage(66));
    BCopyToISRCs->setMinimumHeight(64);
    connect(BCopyToISRCs, &QPushButton::clicked, this, [this] { detail::guarded([this] { BCopyToISRCsClick(); }); });
    grpISRC = new QGroupBox;
    grpISRC->setObjectName(QStringLiteral("grpISRC"));
    // No field labels exist yet, so this call sets the button and box texts; FrameEnter calls it
    // again for the labels.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Defined here because unique_ptr needs the full GroupRowEditors type to delete it, and the header
// just declares that type.
TfrmFicheGroupeDisque::~TfrmFicheGroupeDisque() = default;

void TfrmFicheGroupeDisque::FrameEnter()
{
    TFAtelierCatalogue *fiche = nullptr;
    for (QWidget *w = parentWidget(); !fiche && w; w = w->parentWidget())
        fiche = qobject_cast<TFAtelierCatalogue *>(w);
    if (!fiche)
        return;
    // The form is already laid out for this window, so the editors just reload the row; going on
    // would build every field a second time.
    if (fiche == FicheGroupe) {
        m_editors->read();
        return;
    }
    FicheGroupe = fiche;
    m_editors = std::make_unique<detail::GroupRowEditors>(FicheGroupe->qGroupe);
    auto *album = new QGridLayout;
    int row = 0;
    for (const DiscField &f : kAlbum) {
        kest::ui::EditProperties p;
        p.kind = f.kind;
        p.maxLength = f.maxLength;
        if (f.kind == EditorKind::Lookup) {
            QList<kest::ui::LookupItem> items;
            for (const auto &[value, text] : ScppGenres())
                items.append({value, text});
            p.lookup = kest::ui::LookupList::fromItems(items);
        }
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("l_") + QLatin1String(f.field));
        album->addWidget(label, row, 0);
        album->addWidget(m_editors->add(QLatin1String(f.field), f.kind, p), row, 1);
        ++row;
    }
    auto *isrc = new QGridLayout(grpISRC);
    row = 0;
    for (const DiscField &f : kIsrc) {
        kest::ui::EditProperties p;
        p.kind = f.kind;
        p.maxLength = f.maxLength;
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("l_") + QLatin1String(f.field));
        isrc->addWidget(label, row, 0);
        isrc->addWidget(m_editors->add(QLatin1String(f.field), f.kind, p), row, 1);
        ++row;
    }
    auto *top = new QHBoxLayout;
    top->addLayout(album, 1);
    top->addWidget(BCopyToISRCs, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(grpISRC);
    layout->addStretch(1);
    // The labels come under this widget when the layouts above are attached to it, and findChild
    // sees none of them before that, so the captions are set last.
    retranslate();
}

// Null until a FrameEnter has found the group window and built the editors.
QWidget *TfrmFicheGroupeDisque::Editor(const QString &field) const
{
    return m_editors ? m_editors->editor(field) : nullptr;
}

void TfrmFicheGroupeDisque::BCopyToISRCsClick()
{
    if (!FicheGroupe)
        return;
    // The statement below reads the groupes table, so edits still held in the dataset must be
    // stored first, or the old album data would be copied.
    if (detail::hasPendingEdits(FicheGroupe->qGroupe))
        FicheGroupe->qGroupe->post();
    // One statement: every ISRC row of the group's works gets the album data, or none.
    PgQuery q(kest::core::DM->PgConnection1);
    // A null album column overwrites the work's value with null, but the genre is merged: {"a":1}
    // with genre 12 becomes {"a":1,"scpp_genre":12}, while a null genre leaves the JSON keys as
    // they are. UPC, ISRC prefix and recording date are not copied. The update touches existing
    // rows of type ISRC; a work without one gets none.
    q.setSql(QStringLiteral(
        "UPDATE codesoeuvres co SET albumref=g.rec_albumref    ,albumtitle=g.rec_albumtitle    ,label=g.rec_label    "
        ",interprete=g.rec_performer    ,releasedate=g.Rec_date_release    "
        ",additionalinfo=COALESCE(additionalinfo,'{}'::JSONB) || COALESCE(CASE WHEN g.rec_scpp_genre IS NOT NULL "
        "THEN jsonb_build_object('scpp_genre',g.rec_scpp_genre) END,'{}'::JSONB) "
        "FROM groupes g JOIN oegroupes og USING(idgroupe) WHERE g.idgroupe=:idgroupe AND co.idoeu=og.idoeu AND "
        "co.codetype='ISRC' "));
    q.bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    q.execSql();
}

void TfrmFicheGroupeDisque::retranslate()
{
    for (const DiscField &f : kAlbum)
        if (auto *l = findChild<QLabel *>(QStringLiteral("l_") + QLatin1String(f.field)))
            l->setText(ft(QStringLiteral("l_") + QLatin1String(f.field), QStringLiteral("Caption"), f.caption));
    for (const DiscField &f : kIsrc)
        if (auto *l = findChild<QLabel *>(QStringLiteral("l_") + QLatin1String(f.field)))
            l->setText(ft(QStringLiteral("l_") + QLatin1String(f.field), QStringLiteral("Caption"), f.caption));
    grpISRC->setTitle(ft(QStringLiteral("grpISRC"), QStringLiteral("Caption"), "Génération de codes ISRC"));
    BCopyToISRCs->setText(
        ft(QStringLiteral("BCopyToISRCs"), QStringLiteral("Caption"), "Recopier dans les codes\nISRC des œuvres"));
}

} // namespace kest::groups
