/*
 * Builds a vertical form of the general settings from one static table and binds it to the first
 * record of the data module's configuration dataset. The constructor turns the table's lines into
 * headings and typed editors, attaches the data if there is any, and finishes with retranslate(),
 * which goes through the same table to set captions and hints. The page has no query of its own:
 * what is typed goes to the shared dataset.
 */
#include "configuration/frameConfigConfig.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/VerticalGrid.h"

#include <QVBoxLayout>

namespace kest::configuration {

using kest::ui::EditorKind;
using kest::ui::VerticalGrid;

namespace {

const QString kFrame = QStringLiteral("frmConfigConfig");

// Chooses the editor of a row in the constructor. A new value needs a case there, or its rows keep
// the default editor.
enum class RowType { Category, Boolean, Text, Percent, Memo };

// The pointers refer to string literals, which live as long as the program, so the table can be
// used again at each change of language.
struct RowDef {
    const char *name;    // the column, or the category's name
    const char *caption;
    RowType type;
    const char *parent;
    // An empty string means no hint. It must not be null, since retranslate() reads its first
    // character.
    const char *hint = "";
};

// The rows in display order. The rates that apply to a share of the amount
// ("Assiette") follow their rate as the next row.
const RowDef kRows[] = {
    {"catStatements", "Statements", RowType::Category, ""},
    {"pondererpctrecuparbaseredevance", "Pondérer %reçu par la base de redevance", RowType::Boolean, "catStatements"},
    {"stmt_hidesummarytotals", "Masquer les totaux dans les synthèses", RowType::Boolean, "catStatements"},
    {"stmt_storeinsubdirbycompany", "Stocker les décomptes dans un sous-dossier par société", RowType::Boolean,
     "catStatements"},
    {"stmt_usesubstatements", "Utiliser les sous-décomptes", RowType::Boolean, "catStatements",
     "Si vous établissez les décomptes des ayants droit de vos clients"},
    {"catMessages", "Statement messages", RowType::Category, "catStatements"},
    {"messagebelowthreshold", "Inférieur au seuil", RowType::Memo, "catMessages"},
    {"messagebelowthreshold_en", "(en anglais)", RowType::Memo, "catMessages"},
    {"messagepaidcompany", "Société + On paye", RowType::Memo, "catMessages"},
    {"messagepaidcompany_en", "(en anglais)", RowType::Memo, "catMessages"},
    {"messagepaidnotcompany", "Personne physique + On paye", RowType::Memo, "catMessages"},
    {"messagepaidnotcompany_en", "(en anglais)", RowType::Memo, "catMessages"},
    {"messagedebitbalance", "Solde débiteur", RowType::Memo, "catMessages"},
    {"messagedebitbalance_en", "(en anglais)", RowType::Memo, "catMessages"},
    {"messagenothingtopay", "Rien à payer", RowType::Memo, "catMessages"},
    {"messagenothingtopay_en", "(en anglais)", RowType::Memo, "catMessages"},
    {"catCotisations", "Cotisations françaises", RowType::Category, ""},
    {"decagessa", "AGESSA", RowType::Percent, "catCotisations"},
    {"deccsgi", "CSG imposable", RowType::Percent, "catCotisations"},
    {"decasscsgi", "Assiette", RowType::Percent, "catCotisations"},
    {"deccsgni", "CSG non imposable", RowType::Percent, "catCotisations"},
    {"decasscsgni", "Assiette", RowType::Percent, "catCotisations"},
    {"decrds", "RDS", RowType::Percent, "catCotisations"},
    {"decassrds", "Assiette", RowType::Percent, "catCotisations"},
    {"decformpro", "Formation professionnelle", RowType::Percent, "catCotisations"},
    {"tauxtva", "TVA payée", RowType::Percent, "catCotisations"},
    {"tauxtvareversee", "TVA reversée", RowType::Percent, "catCotisations"},
    {"cotisationagessa", "Cotisation AGESSA diffuseur", RowType::Percent, "catCotisations"},
    {"hideagessadiffuseur", "Masquer", RowType::Boolean, "catCotisations"},
    {"catDivers", "Divers", RowType::Category, ""},
    {"prefixbackup", "Préfixe de sauvegarde", RowType::Text, "catDivers"},
    {"checkautoupdate", "Rechercher les mises à jour", RowType::Boolean, "catDivers"},
    {"lettragealpha", "lettragealpha", RowType::Boolean, "catDivers"},
    {"catexp_claimmechforcreatorsaffiliatedtononmechcmo",
     "Revendiquer les parts phono pour les créateurs non-affiliés", RowType::Boolean, "catDivers"},
};

// The key is the row's name, not its caption. The three rows captioned "Assiette" can therefore be
// translated separately, as "decasscsgi", "decasscsgni" and "decassrds".
QString rowText(const RowDef &r, const char *property, const char *french)
{
    return FormText(kFrame, QLatin1String(r.name), QLatin1String(property), QString::fromUtf8(french));
}

} // namespace

TfrmConfigConfig::TfrmConfigConfig(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    vgConfig = new VerticalGrid(this);
    vgConfig->setObjectName(QStringLiteral("vgConfig"));
    vgConfig->setRowHeaderWidth(320);
    vgConfig->setEnterMovesToNextRow(true);
    for (const RowDef &r : kRows) {
        // A heading has no field, so it skips the editor code. It may have a parent itself:
        // "catMessages" is placed under "catStatements", which the table lists before it.
        if (r.type == RowType::Category) {
            vgConfig->addCategory(QLatin1String(r.name), QString::fromUtf8(r.caption), QLatin1String(r.parent));
            continue;
        }
        VerticalGrid::Row row;
        row.name = QLatin1String(r.name);
        // The row's name is used as the column's name, so a name in the table has to match a
        // column of the configuration dataset.
        row.field = row.name;
        row.caption = QString::fromUtf8(r.caption);
        row.hint = QString::fromUtf8(r.hint);
        switch (r.type) {
        case RowType::Boolean: row.edit.kind = EditorKind::Check; break;
        case RowType::Text: row.edit.kind = EditorKind::Text; break;
        case RowType::Percent:
            // Percentages are edited as numbers; the two decimals and the sign come from the
            // display format alone.
            row.edit.kind = EditorKind::Number;
            row.edit.displayFormat = QStringLiteral("0.00 %");
            break;
        case RowType::Memo:
            row.edit.kind = EditorKind::Memo;
            // Gives each message two lines of text; the other kinds keep the row's default height.
            row.lines = 2;
            break;
        // Not reached, since headings have left the loop above; it keeps the switch complete.
        case RowType::Category: break;
        }
        vgConfig->addRow(row, QLatin1String(r.parent));
    }
    // Without a data module or its dataset the form is still built, with its captions but no
    // record. The test is made once, here, so both have to exist before the page is created.
    if (kest::core::DM && kest::core::DM->dsConfig)
        vgConfig->bindToModel(kest::core::DM->dsConfig, 0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vgConfig);
    retranslate();
}

// Can be called at any time after construction: it replaces captions and hints, headings included,
// and leaves values and editors alone.
void TfrmConfigConfig::retranslate()
{
    // The table's French text goes along with each lookup. A line with no hint gets an empty one
    // set and is not looked up.
    for (const RowDef &r : kRows)
        vgConfig->setRowCaption(QLatin1String(r.name), rowText(r, "Caption", r.caption),
                                *r.hint ? rowText(r, "Hint", r.hint) : QString());
}

} // namespace kest::configuration
