/*
 * Builds a row of tool buttons and an info label for a DataGrid, and turns clicks into grid
 * actions. Button numbers tie it together: 0 to 15 index the standard buttons, and added ones
 * start at FirstCustom. click() emits the signal, asks the host's handler and, unless that reports
 * the work done, goes on to runStandard(). There a host action replaces the built-in one; built-in
 * moves go by position in the grid's filtered rows.
 */
#include "DataGrid.h"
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
#include <QToolButton>

namespace kest::ui {

using l10n::LangText;

GridNavigator::GridNavigator(DataGrid *grid)
    : QWidget(grid)
    , m_grid(grid)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(1);
    // The position in this table is the button number, so its order must match the enum values
    // used with m_standard.at() below and the key table in retranslateDefaults().
    static const char *const glyphs[] = {"⏮", "⏪", "◀", "▶", "⏩", "⏭", "+", "⊕",
                                         "−", "✎", "✓", "✗", "⟳", "☆", "★", "⚲"};
    for (int i = 0; i < 16; ++i) {
        QToolButton *b = makeButton(i, QString::fromUtf8(glyphs[i]), QString());
        m_standard.append(b);
        m_layout->addWidget(b);
    }
    retranslateDefaults();
    for (int i : {First, PriorPage, Prior, Next, NextPage, Last, Append, SaveBookmark, GotoBookmark, Filter})
        m_standard.at(i)->hide();
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("navigatorInfo"));
    m_info->setContentsMargins(6, 0, 6, 0);
    m_layout->addWidget(m_info);
    m_layout->addStretch(1);
    refreshInfo();
}

QToolButton *GridNavigator::makeButton(int number, const QString &glyph, const QString &hint)
{
    auto *b = new QToolButton(this);
    b->setText(glyph);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setObjectName(QStringLiteral("navButton%1").arg(number));
    b->setFixedSize(24, 22);
    connect(b, &QToolButton::clicked, this, [this, number] { click(number); });
    return b;
}

// Maps a button number to its widget: 3 gives the fourth standard button, FirstCustom + 2 the
// third added one. A number outside both ranges gives nullptr, which callers must check.
static QToolButton *buttonOf(const QList<QToolButton *> &standard, const QList<QToolButton *> &added, int n)
{
    if (n >= 0 && n < standard.size())
        return standard.at(n);
    const int i = n - GridNavigator::FirstCustom;
    return i >= 0 && i < added.size() ? added.at(i) : nullptr;
}

void GridNavigator::retranslateDefaults()
{
    static const char *const keys[][2] = {
        {"Hint_First", "Premier"}, {"Hint_PriorPage", "Page précédente"}, {"Hint_Prior", "Précédent"},
        {"Hint_Next", "Suivant"}, {"Hint_NextPage", "Page suivante"}, {"Hint_Last", "Dernier"},
        {"Hint_Insert", "Insérer"}, {"Hint_Append", "Ajouter"}, {"Hint_Delete", "Supprimer"},
        {"Hint_Edit", "Modifier"}, {"Hint_Post", "Valider"}, {"Hint_Cancel", "Annuler"},
        {"Hint_Refresh", "Actualiser"}, {"Hint_SaveBookmark", "Marquer"}, {"Hint_GotoBookmark", "Aller au signet"},
        {"Hint_Filter", "Filtrer"},
    };
    // Hints a host gave stay; the host translates them itself.
    for (int i = 0; i < 16; ++i)
        if (!m_hostHints.contains(i))
            m_standard.at(i)->setToolTip(LangText(QStringLiteral("@DataGrid.") + QLatin1String(keys[i][0]),
                                                  QString::fromUtf8(keys[i][1])));
    // The key is the index in m_added, without the FirstCustom offset. Calling the function again
    // lets its text follow the current language.
    for (auto it = m_hintSources.cbegin(); it != m_hintSources.cend(); ++it)
        m_added.at(it.key())->setToolTip(it.value()());
}

void GridNavigator::setButtonVisible(int button, bool visible)
{
    if (QToolButton *b = buttonOf(m_standard, m_added, button))
        b->setVisible(visible);
}

bool GridNavigator::isButtonVisible(int button) const
{
    QToolButton *b = buttonOf(m_standard, m_added, button);
    // isHidden() tells whether the button itself was hidden, so the answer holds even while the
    // navigator is not on screen.
    return b && !b->isHidden();
}

void GridNavigator::setButtonHint(int button, const QString &hint)
{
    // Marks the hint as the host's, so that retranslateDefaults() no longer overwrites it.
    if (button >= 0 && button < 16)
        m_hostHints.insert(button);
    if (QToolButton *b = buttonOf(m_standard, m_added, button))
        b->setToolTip(hint);
}

QString GridNavigator::buttonHint(int button) const
{
    QToolButton *b = buttonOf(m_standard, m_added, button);
    return b ? b->toolTip() : QString();
}

void GridNavigator::setButtonImage(int button, int imageIndex)
{
    QToolButton *b = buttonOf(m_standard, m_added, button);
    const QIcon icon = sharedImage(imageIndex);
    if (b && !icon.isNull()) {
        b->setIcon(icon);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
}

void GridNavigator::setButtonEnabled(int button, bool enabled)
{
    if (QToolButton *b = buttonOf(m_standard, m_added, button))
        b->setEnabled(enabled);
}

bool GridNavigator::isButtonEnabled(int button) const
{
    QToolButton *b = buttonOf(m_standard, m_added, button);
    return b && b->isEnabled();
}

// Returns the index among the added buttons, not the button number; add FirstCustom to it for
// click() or setButtonVisible(). The hint serves as identity: if an added button already shows it,
// that button's index comes back and imageIndex is ignored.
int GridNavigator::addButton(const QString &hint, int imageIndex)
{
    for (int i = 0; i < m_added.size(); ++i)
        if (m_added.at(i)->toolTip() == hint)
            return i;
    const int n = int(m_added.size());
    QToolButton *b = makeButton(FirstCustom + n, QStringLiteral("•"), hint);
    m_added.append(b);
    // The button is already in m_added, hence the minus one: the first goes to 16 + 1 - 1 = 16,
    // after the standard buttons and before the info label.
    m_layout->insertWidget(int(m_standard.size() + m_added.size() - 1), b);
    setButtonImage(FirstCustom + n, imageIndex);
    return n;
}

int GridNavigator::addButton(std::function<QString()> hint, int imageIndex)
{
    const int n = addButton(hint(), imageIndex);
    m_hintSources.insert(n, std::move(hint));
    return n;
}

int GridNavigator::addedButtonCount() const { return int(m_added.size()); }

void GridNavigator::setInfoPanelFormat(const QString &format)
{
    m_infoFormat = format;
    refreshInfo();
}

void GridNavigator::setInfoPanelVisible(bool visible) { m_info->setVisible(visible); }
QString GridNavigator::infoText() const { return m_info->text(); }

void GridNavigator::refreshInfo()
{
    QString t = m_infoFormat;
    const int count = m_grid ? m_grid->filteredRecordCount() : 0;
    t.replace(QStringLiteral("[RecordCount]"), QString::number(count));
    // Worked out only if the format asks for it, since it needs the whole list of filtered rows.
    // It counts from 1; 0 means that no row has focus or that the focused one is filtered out, as
    // indexOf() then gives -1.
    if (t.contains(QStringLiteral("[RecordIndex]"))) {
        const int src = m_grid ? m_grid->focusedSourceRow() : -1;
        const int index = src < 0 ? 0 : int(m_grid->filteredSourceRows().indexOf(src)) + 1;
        t.replace(QStringLiteral("[RecordIndex]"), QString::number(index));
    }
    m_info->setText(t);
}

void GridNavigator::setClickHandler(ClickHandler handler) { m_handler = std::move(handler); }

void GridNavigator::setStandardAction(int button, std::function<void()> action)
{
    m_actions.insert(button, std::move(action));
}

void GridNavigator::click(int button)
{
    // As the user would: a disabled button does nothing.
    if (QToolButton *b = buttonOf(m_standard, m_added, button); b && !b->isEnabled())
        return;
    Q_EMIT buttonClicked(button);
    bool done = false;
    // The handler runs after the signal and can set done to suppress the standard action.
    if (m_handler)
        m_handler(button, done);
    if (!done)
        runStandard(button);
}

void GridNavigator::runStandard(int button)
{
    // A host action returns at once, without the refreshInfo() at the end. An empty function
    // counts as none.
    if (const auto it = m_actions.constFind(button); it != m_actions.constEnd() && *it) {
        (*it)();
        return;
    }
    DataGrid *g = m_grid;
    const QList<int> rows = g->filteredSourceRows();
    // A position in the filtered order, not a source row. Without a focused row it is -1, so Next
    // goes to position 0.
    const int current = int(rows.indexOf(g->focusedSourceRow()));
    // Rows that fit in the viewport: 400 pixels at 20 per row make a page of 20. The inner qMax
    // prevents a division by zero, the outer one a page of 0 rows, which would not move.
    const int page = qMax(1, g->view()->viewport()->height() / qMax(1, g->view()->verticalHeader()->defaultSectionSize()));
    // Clamps to the ends of the list: among 10 rows, NextPage from position 7 with a page of 20
    // stops at 9.
    auto go = [&](int i) {
        if (!rows.isEmpty())
            g->setFocusedSourceRow(rows.at(qBound(0, i, int(rows.size()) - 1)));
    };
    switch (button) {
    case First: go(0); break;
    case PriorPage: go(current - page); break;
    case Prior: go(current - 1); break;
    case Next: go(current + 1); break;
    case NextPage: go(current + page); break;
    case Last: go(int(rows.size()) - 1); break;
    case Insert:
    case Append: g->appendRecord(); break;
    case Delete: {
        // The focused row stands in only when nothing is selected. The list is fixed before the
        // dialog opens.
        const QList<int> selected = g->selectedSourceRows().isEmpty() && g->focusedSourceRow() >= 0
                                        ? QList<int>{g->focusedSourceRow()}
                                        : g->selectedSourceRows();
        if (selected.isEmpty())
            break;
        if (Dialogs::confirm(LangText(QStringLiteral("@DataGrid.Ask_DeleteRecord"), QStringLiteral("Supprimer l'enregistrement ?")),
                             Dialogs::Buttons::OkCancel, {}, Dialogs::Icon::Question, this)
            == Dialogs::Answer::Ok)
            g->removeSourceRows(selected);
        break;
    }
    case Edit: {
        const QModelIndex cur = g->view()->currentIndex();
        if (cur.isValid())
            g->view()->edit(cur);
        break;
    }
    case Post: g->commitEdit(); break;
    case Cancel: g->cancelEdit(); break;
    default: break;
    }
    refreshInfo();
}

} // namespace kest::ui
