/*
 * Shows the grouping columns as a row of buttons in nesting order, followed by a plus button whose
 * menu adds another. The row is not patched: rebuild discards its widgets and makes them again
 * from d->groupColumns, which it only reads. Clicks go to the grid's removeGroupField and
 * addGroupField by field name, so the box shows a new grouping once rebuild runs again.
 */
#include "DataGrid.h"
#include "platform/ui/MenuOwner.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"
#include "l10n/LanguageManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace kest::ui {

using l10n::LangText;

GroupByBox::GroupByBox(DataGridPrivate *d, QWidget *parent)
    : QWidget(parent)
    , d(d)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(4);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kGroupFooterColor);
    setPalette(pal);
}

void GroupByBox::rebuild()
{
    QLayout *l = layout();
    // takeAt hands over the layout item but the widget is separate, so both are deleted; a stretch
    // has no widget and yields null.
    while (QLayoutItem *item = l->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (d->groupColumns.isEmpty()) {
        auto *hint = new QLabel(LangText(QStringLiteral("@DataGrid.Str_GroupByBox"),
                                         QStringLiteral("Choisissez ici les colonnes de regroupement")),
                                this);
        hint->setEnabled(false);
        l->addWidget(hint);
    }
    for (int i = 0; i < d->groupColumns.size(); ++i) {
        const int c = d->groupColumns.at(i);
        auto *chip = new QToolButton(this);
        chip->setText(d->caption(c) + QStringLiteral("  ✕"));
        chip->setToolTip(LangText(QStringLiteral("@DataGrid.Hint_Ungroup"), QStringLiteral("Ne plus grouper par cette colonne")));
        chip->setAutoRaise(false);
        // The field is captured rather than the column number, so the click still names the same
        // column if the numbering has changed.
        const QString field = d->fieldOf(c);
        QObject::connect(chip, &QToolButton::clicked, d->q, [this, field] { d->q->removeGroupField(field); });
        l->addWidget(chip);
        // The arrow stands between levels: three columns get two.
        if (i + 1 < d->groupColumns.size())
            l->addWidget(new QLabel(QStringLiteral("›"), this));
    }
    auto *add = new QToolButton(this);
    add->setText(QStringLiteral("+"));
    add->setToolTip(LangText(QStringLiteral("@DataGrid.Hint_GroupBy"), QStringLiteral("Grouper par...")));
    add->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(add);
    // Filled again as it opens: the host may have captioned its columns since.
    auto fill = [this, menu] {
        menu->clear();
        for (int c = 0; c < int(d->columns.size()); ++c) {
            // Left out are columns already grouped, button columns, and columns without a caption,
            // which would give a blank entry.
            if (d->groupColumns.contains(c) || d->kindOf(c) == EditorKind::Button || d->caption(c).isEmpty())
                continue;
            const QString field = d->fieldOf(c);
            menu->addAction(d->caption(c), d->q, [this, field] { d->q->addGroupField(field); });
        }
    };
    // Filled now as well, so the menu has its entries before enableWithItems runs; aboutToShow
    // alone would leave it empty until the first opening.
    fill();
    QObject::connect(menu, &QMenu::aboutToShow, menu, fill);
    add->setMenu(menu);
    // Every column grouped: nothing left to offer.
    enableWithItems(add);
    l->addWidget(add);
    // The cast holds because the constructor installs a QHBoxLayout. The stretch keeps the buttons
    // at the left.
    static_cast<QHBoxLayout *>(l)->addStretch(1);
}

} // namespace kest::ui
