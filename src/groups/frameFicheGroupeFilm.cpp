/*
 * Edits the film columns of a group row in a two-column form, with the group's subtitles and notes
 * on further tabs. The constructor prepares the subtitle query, its grid and the empty tabs; the
 * form itself waits for the first FrameEnter that finds the group window, because the editors are
 * bound to that window's group row. Later entries reuse the form and reload the row and the
 * subtitles. Labels are tied to their columns by object name, which is how retranslate reaches
 * them, both before and after the form exists.
 */
#include "groups/frameFicheGroupeFilm.h"

#include "core/DataModule.h"
#include "groups/Atelier2.h"
#include "groups/GroupRowEditors_p.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;
using kest::ui::EditorKind;

namespace {

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmFicheGroupeFilm"), component, property, QString::fromUtf8(french));
}

// The field is the column name in the group row and also the tail of the label's object name. A
// maxLength of 0 stands on the kinds that take no free text.
struct FilmField {
    const char *field;
    const char *caption;
    EditorKind kind;
    int maxLength;
};

// The editors of "Généralités" in their order; the SACEM pair sits in its own group.
const FilmField kFields[] = {
    {"av_titreoriginal", "Titre/épisode original", EditorKind::Text, 200},
    {"av_titrelocal", "Titre/épisode local", EditorKind::Text, 200},
    {"av_numsaison", "Saison n°", EditorKind::Integer, 0},
    {"av_episodeoriginal", "Nom série original", EditorKind::Text, 200},
    {"av_episodetitle", "Nom série local", EditorKind::Text, 200},
    {"av_episodenumber", "n°", EditorKind::Integer, 0},
    {"av_realisateur", "Réalisateur", EditorKind::Text, 100},
    {"av_interpretes", "Interprètes", EditorKind::Text, 100},
    {"av_producteur", "Producteur", EditorKind::Text, 100},
    {"av_anneeproduction", "Année de production", EditorKind::Integer, 0},
    {"av_idterritoire", "Pays", EditorKind::Lookup, 0},
    {"av_maincomposers", "Compositeurs", EditorKind::Text, 200},
    {"av_mainpublishers", "Éditeurs", EditorKind::Text, 200},
    {"av_dateedition", "Date d'édition", EditorKind::Date, 0},
    {"av_dureefilm", "Durée du film (en secondes)", EditorKind::Integer, 0},
    {"av_dureemusique", "Durée de la musique (en secondes)", EditorKind::Integer, 0},
    {"av_ftype", "Type de film", EditorKind::Lookup, 0},
    {"av_genre", "Genre", EditorKind::Combo, 30},
    {"av_metrage", "Métrage", EditorKind::Integer, 0},
    {"internalcode", "Code interne (Tarvelle)", EditorKind::Text, 200},
    {"ud_tvl_idperson", "Responsable", EditorKind::Lookup, 0},
    {"ud_tvl_idpersonadmin", "Admin", EditorKind::Lookup, 0},
    {"territoiresrepresentes", "Territoires représentés", EditorKind::Text, 200},
};

} // namespace

TfrmFicheGroupeFilm::TfrmFicheGroupeFilm(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmFicheGroupeFilm"));
    // Created without a parent, so the destructor has to delete it.
    qSubtitles = new PgQuery(kest::core::DM->PgConnection1);
    qSubtitles->setSql(QStringLiteral("SELECT *\nFROM subtitles\nWHERE idgroupe=:idgroupe"));
    qSubtitles->setUpdatingTable(QStringLiteral("subtitles"));
    qSubtitles->setKeyFields({QStringLiteral("idsubtitle")});
    // Gives a new subtitle the group's id; without it the row would not match the WHERE clause
    // above and would be gone at the next read. The group is looked up when the row is inserted,
    // not when this function is set.
    qSubtitles->onNewRecord = [this](PgQuery &q) {
        if (FicheGroupe)
            q.setValue(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    };
    dsSubtitles = new kest::db::DatasetModel(qSubtitles, this);
    connect(dsSubtitles, &kest::db::DatasetModel::postFailed, this, [](const QString &m) { kest::ui::Dialogs::error(m); });

    pcFilm = new QTabWidget;
    pcFilm->setObjectName(QStringLiteral("pcFilm"));
    pcFilm->setTabPosition(QTabWidget::South);
    tsGeneralites = new QWidget;
    tsGeneralites->setObjectName(QStringLiteral("tsGeneralites"));
    tsSousTitres = new QWidget;
    tsSousTitres->setObjectName(QStringLiteral("tsSousTitres"));
    tsNotes = new QWidget;
    tsNotes->setObjectName(QStringLiteral("tsNotes"));
    // The order matters: the visibility calls below and retranslate address the tabs by index, 0
    // to 2. The captions stay empty until retranslate fills them.
    pcFilm->addTab(tsGeneralites, QString());
    pcFilm->addTab(tsSousTitres, QString());
    pcFilm->addTab(tsNotes, QString());
    // The subtitles and the notes are kept out of sight.
    pcFilm->setTabVisible(1, false);
    pcFilm->setTabVisible(2, false);

    gSubtitles = new kest::ui::DataGrid;
    gSubtitles->setObjectName(QStringLiteral("gSubtitles"));
    gSubtitles->setModel(dsSubtitles);
    gSubtitles->setKeyField(QStringLiteral("idsubtitle"));
    gSubtitles->setEditable(true);
    kest::ui::GridNavigator *nav = gSubtitles->navigator();
    // Hides all the built-in buttons first, then shows the five wanted ones, so that nothing
    // depends on which are visible by default.
    for (int b = 0; b < kest::ui::GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(kest::ui::GridNavigator::Insert), int(kest::ui::GridNavigator::Delete),
                  int(kest::ui::GridNavigator::Post), int(kest::ui::GridNavigator::Cancel),
                  int(kest::ui::GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    nav->show();
    auto *sl = new QVBoxLayout(tsSousTitres);
    sl->addWidget(gSubtitles);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(pcFilm);
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Tears down from the user to the used: the tabs with the grid and editors go first, then the
// editor binding, then the model the grid displayed, and last the query that the model reads. Left
// to the base class, the widgets would go after the query they depend on.
TfrmFicheGroupeFilm::~TfrmFicheGroupeFilm()
{
    delete pcFilm;
    pcFilm = nullptr;
    m_editors.reset();
    delete dsSubtitles;
    delete qSubtitles;
}

// Needs FicheGroupe to be set, and runs once: FrameEnter calls it while m_editors is null. A
// second run would add another layout to pages that already have one.
void TfrmFicheGroupeFilm::build()
{
    m_editors = std::make_unique<detail::GroupRowEditors>(FicheGroupe->qGroupe);
    kest::core::TDM *dm = kest::core::DM;
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    m_form = new QWidget;
    auto *grid = new QGridLayout(m_form);
    // Rounds up, so the left column takes the odd field: 23 fields give 12 on the left and 11 on
    // the right.
    const int half = int(std::size(kFields) + 1) / 2;
    int i = 0;
    for (const FilmField &f : kFields) {
        const QString field = QLatin1String(f.field);
        kest::ui::EditProperties p;
        p.kind = f.kind;
        p.maxLength = f.maxLength;
        std::function<bool(const QVariant &)> accept;
        // The kind in the table does not say where a lookup gets its values, so the source is
        // chosen by column name. The prefix test covers both person columns, ud_tvl_idperson and
        // ud_tvl_idpersonadmin.
        if (field == u"av_idterritoire")
            p.lookup = kest::ui::LookupList::fromModel(dm->dsLuTerritoires, QStringLiteral("idterritoire"), QStringLiteral("nom"));
        else if (field == u"av_ftype")
            p.lookup = kest::ui::LookupList::fromModel(dm->dsTypesFilms, QStringLiteral("ftype"), QStringLiteral("description"));
        else if (field.startsWith(u"ud_tvl_idperson"))
            p.lookup = kest::ui::LookupList::fromModel(dm->dsud_amp_persons, QStringLiteral("idperson"), QStringLiteral("initials"));
        else if (field == u"av_genre")
            p.lookup.freeText = true;
        // An empty year is accepted, as are 1900 and 2100 themselves; 1899 is refused. Text that
        // is no number converts to 0 and is refused too. The other fields pass an empty function.
        if (field == u"av_anneeproduction")
            accept = [](const QVariant &v) {
                return kest::ui::isNull(v) || (v.toLongLong() >= 1900 && v.toLongLong() <= 2100);
            };
        QWidget *editor = m_editors->add(field, f.kind, p, accept);
        // The combo box may be the editor itself or sit inside it, and findChildren returns
        // descendants only, so the editor is added to the list. The class is matched by its full
        // name as text: renaming it would end the match without a compile error.
        if (f.kind == EditorKind::Lookup) {
            QList<QWidget *> boxes = editor->findChildren<QWidget *>();
            boxes << editor;
            for (QWidget *w : std::as_const(boxes))
                if (w->inherits("kest::ui::LookupComboBox"))
                    dm->bindNoMouseWheel(w);
        }
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("l_") + field);
        // Labels go to grid columns 0 and 2, each with its editor to the right. With half at 12,
        // field 11 lands in row 11 on the left and field 12 in row 0 on the right.
        const int column = i < half ? 0 : 2;
        const int row = i < half ? i : i - half;
        grid->addWidget(label, row, column);
        grid->addWidget(editor, row, column + 1);
        ++i;
    }
    auto *sacem = new QGroupBox;
    sacem->setObjectName(QStringLiteral("grpSACEM"));
    auto *sg = new QGridLayout(sacem);
    QCheckBox *cue = m_editors->check(QStringLiteral("ud_tvl_cuesheetreceivedfromsacem"));
    QWidget *dossier = m_editors->add(QStringLiteral("av_numerodossiersacem"), EditorKind::Text, [] {
        kest::ui::EditProperties p;
        p.maxLength = 50;
        return p;
    }());
    auto *lDossier = new QLabel;
    lDossier->setObjectName(QStringLiteral("l_av_numerodossiersacem"));
    sg->addWidget(cue, 0, 0, 1, 2);
    sg->addWidget(lDossier, 1, 0);
    sg->addWidget(dossier, 1, 1);
    // The longer left column ends at row half - 1, so this row is free on both sides; the box
    // spans all four columns. The stretch on the next row takes up spare height and keeps the
    // fields together at the top.
    grid->addWidget(sacem, half, 0, 1, 4);
    grid->setRowStretch(half + 1, 1);
    scroll->setWidget(m_form);
    auto *gl = new QVBoxLayout(tsGeneralites);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->addWidget(scroll);

    // "Notes": the film's notes and a rich text bound to nothing.
    auto *nl = new QVBoxLayout(tsNotes);
    auto *lNotes = new QLabel;
    lNotes->setObjectName(QStringLiteral("l_av_notes"));
    nl->addWidget(lNotes);
    nl->addWidget(m_editors->add(QStringLiteral("av_notes"), EditorKind::Memo), 1);
    auto *lComments = new QLabel;
    lComments->setObjectName(QStringLiteral("lCommentaires"));
    nl->addWidget(lComments);
    auto *comments = new QTextEdit;
    comments->setObjectName(QStringLiteral("RTFCommentaires"));
    nl->addWidget(comments, 1);
    // The call in the constructor found no labels, as they are made here; now that they hang under
    // the tab pages, findChild can reach them.
    retranslate();
}

// Also null before the form is built, which is before a FrameEnter has found the group window.
QWidget *TfrmFicheGroupeFilm::Editor(const QString &field) const
{
    return m_editors ? m_editors->editor(field) : nullptr;
}

void TfrmFicheGroupeFilm::FrameEnter()
{
    pcFilm->setCurrentWidget(tsGeneralites);
    // Tries the top-level window first, then climbs the parents, which covers a group window
    // embedded in another one.
    auto *fiche = qobject_cast<TFAtelierCatalogue *>(window());
    for (QWidget *w = parentWidget(); !fiche && w; w = w->parentWidget())
        fiche = qobject_cast<TFAtelierCatalogue *>(w);
    if (!fiche)
        return;
    if (fiche != FicheGroupe) {
        FicheGroupe = fiche;
        if (!m_editors)
            build();
    }
    // Read on each entry, so that the editors show the row as it now stands.
    m_editors->read();
    // The id comes from the current group row and is bound before the query is refreshed or
    // opened, so that the subtitles are those of this group.
    qSubtitles->bind(QStringLiteral("idgroupe"), FicheGroupe->qGroupe->field(QStringLiteral("idgroupe")).asInteger());
    if (qSubtitles->isActive())
        qSubtitles->refresh();
    else
        qSubtitles->open();
    kest::ui::ColumnDef title;
    title.field = QStringLiteral("title");
    title.caption = ft(QStringLiteral("gSubtitles_title"), QStringLiteral("Caption"), "Titre");
    gSubtitles->setColumns({title}, true);
}

// Runs at construction, after the form is built and on language changes, so each label is tested
// for existence before its text is set.
void TfrmFicheGroupeFilm::retranslate()
{
    pcFilm->setTabText(0, ft(QStringLiteral("tsGeneralites"), QStringLiteral("Caption"), "Généralités"));
    pcFilm->setTabText(1, ft(QStringLiteral("tsSousTitres"), QStringLiteral("Caption"), "Sous-titres"));
    pcFilm->setTabText(2, ft(QStringLiteral("tsNotes"), QStringLiteral("Caption"), "Notes"));
    for (const FilmField &f : kFields)
        if (auto *l = findChild<QLabel *>(QStringLiteral("l_") + QLatin1String(f.field)))
            l->setText(ft(QStringLiteral("l_") + QLatin1String(f.field), QStringLiteral("Caption"), f.caption));
    if (auto *l = findChild<QLabel *>(QStringLiteral("l_av_numerodossiersacem")))
        l->setText(ft(QStringLiteral("l_av_numerodossiersacem"), QStringLiteral("Caption"), "Numéro de dossier SACEM"));
    if (auto *l = findChild<QLabel *>(QStringLiteral("l_av_notes")))
        l->setText(ft(QStringLiteral("l_av_notes"), QStringLiteral("Caption"), "Notes"));
    if (auto *l = findChild<QLabel *>(QStringLiteral("lCommentaires")))
        l->setText(ft(QStringLiteral("lCommentaires"), QStringLiteral("Caption"), "Commentaires"));
    if (auto *g = findChild<QGroupBox *>(QStringLiteral("grpSACEM")))
        g->setTitle(ft(QStringLiteral("grpSACEM"), QStringLiteral("Caption"), "SACEM"));
    if (auto *c = findChild<QCheckBox *>(QStringLiteral("e_ud_tvl_cuesheetreceivedfromsacem")))
        c->setText(ft(QStringLiteral("e_ud_tvl_cuesheetreceivedfromsacem"), QStringLiteral("Caption"),
                      "Cuesheet reçu de la SACEM"));
    // The grid has no columns until FrameEnter defines them with the caption of that moment; after
    // that, a language change has to update it here.
    if (gSubtitles->columnCount() > 0)
        gSubtitles->setColumnCaption(QStringLiteral("title"),
                                     ft(QStringLiteral("gSubtitles_title"), QStringLiteral("Caption"), "Titre"));
}

} // namespace kest::groups
