/*
 * Extends the horizontal header with a row of filter boxes below the captions. The boxes sit in
 * m_editors by logical column, with null where a column has no filter, while what the user entered
 * lives in d->filterTexts and d->filterOps; that lets rebuildEditors throw the boxes away and
 * refill them. Typing or choosing a value updates those maps and starts d->filterTimer.
 * updateGeometries reserves a strip at the bottom of the header, and placeEditors lays the boxes
 * in it whenever sections move, change size or are hidden.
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

#include <QComboBox>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QToolTip>

namespace kest::ui {

using l10n::LangText;

namespace {

/// A filter box that offers the values of its column each time it drops down.
class ValueListCombo : public QComboBox
{
public:
    // The function is kept and called at each opening, so the list follows the data without the
    // box being rebuilt.
    ValueListCombo(std::function<QStringList()> values, QWidget *parent)
        : QComboBox(parent), m_values(std::move(values))
    {
        setEditable(true);
        // Without this, pressing Return on a typed filter would add it to the list as an item.
        setInsertPolicy(QComboBox::NoInsert);
    }
    void showPopup() override
    {
        // Refilling the list disturbs the edit text, so it is read first and put back afterwards.
        const QString text = currentText();
        {
            const QSignalBlocker block(this);
            clear();
            addItems(m_values());
            setEditText(text);
        }
        QComboBox::showPopup();
    }

private:
    std::function<QStringList()> m_values;
};

} // namespace

FilterHeader::FilterHeader(DataGridPrivate *d, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
    , d(d)
{
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    setSortIndicatorShown(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextElideMode(Qt::ElideRight);
    // A box does not follow its section by itself; both signals lay out the whole row again, since
    // one change shifts the sections after it.
    connect(this, &QHeaderView::sectionResized, this, [this] { placeEditors(); });
    connect(this, &QHeaderView::sectionMoved, this, [this] { placeEditors(); });
}

bool FilterHeader::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int logical = logicalIndexAt(help->pos());
        if (logical >= 0) {
            const QString caption = model()->headerData(logical, orientation(), Qt::DisplayRole).toString();
            const QString hint = model()->headerData(logical, orientation(), Qt::ToolTipRole).toString();
            // Room for the margins and the sort arrow beside the text.
            const int room = sectionSize(logical) - 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this)
                             - style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this);
            // A column with a hint of its own is left to the base class, which shows that hint.
            // Otherwise the caption is the tip, but only when cut: a section of 100 with margins
            // of 4 and an arrow of 12 leaves 80, so a caption 85 wide gets one.
            if (hint.isEmpty() && fontMetrics().horizontalAdvance(caption) > room) {
                QToolTip::showText(help->globalPos(), caption, viewport());
                return true;
            }
        }
    }
    return QHeaderView::viewportEvent(event);
}

QSize FilterHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    // The extra height is counted only while the row is shown, and must match the margin set in
    // updateGeometries.
    if (m_visible)
        s.setHeight(s.height() + m_editorHeight);
    return s;
}

// Showing builds the boxes afresh from the current columns and the stored texts. Hiding keeps the
// widgets but must hide them here, because placeEditors returns at once when the row is off.
void FilterHeader::setFilterVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (visible)
        rebuildEditors();
    else
        for (QWidget *w : m_editors)
            if (w)
                w->hide();
    updateGeometries();
    placeEditors();
    // The view lays its header out again from the new height.
    Q_EMIT geometriesChanged();
}

// Rebuilds the boxes for the current columns, so it has to run again when the column list changes.
// The texts come back from d->filterTexts; keyboard focus inside a box is lost with the widget.
void FilterHeader::rebuildEditors()
{
    for (QWidget *w : m_editors)
        delete w;
    m_editors.clear();
    const int n = int(d->columns.size());
    // One slot for each column, so that a column number indexes the vector directly; slots skipped
    // below stay null and readers test for that.
    m_editors.assign(size_t(n), nullptr);
    // A throwaway line edit gives the height the style wants, even if no column ends up with a
    // box.
    QLineEdit probe;
    m_editorHeight = probe.sizeHint().height();
    for (int c = 0; c < n; ++c) {
        if (d->kindOf(c) == EditorKind::Button || !d->columns[size_t(c)].def.filterable)
            continue;
        if (d->isCheck(c)) {
            auto *combo = new QComboBox(this);
            combo->addItem(QString(), QString());
            combo->addItem(LangText(QStringLiteral("@DataGrid.Str_FilterChecked"), QStringLiteral("Oui")),
                           QStringLiteral("1"));
            combo->addItem(LangText(QStringLiteral("@DataGrid.Str_FilterUnchecked"), QStringLiteral("Non")),
                           QStringLiteral("0"));
            // The item data is the filter text itself: empty, 1 or 0. An unknown text makes
            // findData return -1, which qMax turns into the blank entry at 0.
            combo->setCurrentIndex(qMax(0, combo->findData(d->filterTexts.value(c))));
            // activated fires for a choice by the user and not for setCurrentIndex, so filling the
            // box from code starts no filtering.
            connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, c, combo] {
                d->filterTexts.insert(c, combo->currentData().toString());
                d->filterTimer.start();
            });
            m_editors[size_t(c)] = combo;
        } else if (d->filterValueLists) {
            auto *combo = new ValueListCombo([this, c] { return d->valueList(c); }, this);
            combo->setObjectName(QStringLiteral("filter_") + d->fieldOf(c));
            combo->lineEdit()->setPlaceholderText(d->filterHint);
            combo->lineEdit()->setClearButtonEnabled(true);
            combo->setEditText(d->filterTexts.value(c));
            // A value chosen from the list keeps the rows that show exactly it; a typed
            // text filters by "contains".
            connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, c, combo](int index) {
                d->filterTexts.insert(c, combo->itemText(index));
                d->filterOps.insert(c, FilterOperator::Equals);
                d->filterTimer.start();
            });
            // Dropping the stored operator returns the column to the default, Contains, after an
            // exact choice from the list.
            connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, c](const QString &text) {
                d->filterTexts.insert(c, text);
                d->filterOps.remove(c);
                d->filterTimer.start();
            });
            // Catches the clear button, which changes the text without textEdited. The test on the
            // stored text avoids starting the timer when the filter was empty already.
            connect(combo->lineEdit(), &QLineEdit::textChanged, this, [this, c](const QString &text) {
                if (text.isEmpty() && !d->filterTexts.value(c).isEmpty()) {
                    d->filterTexts.insert(c, text);
                    d->filterOps.remove(c);
                    d->filterTimer.start();
                }
            });
            m_editors[size_t(c)] = combo;
        } else {
            auto *edit = new QLineEdit(this);
            edit->setText(d->filterTexts.value(c));
            edit->setPlaceholderText(d->filterHint);
            edit->setClearButtonEnabled(true);
            edit->setObjectName(QStringLiteral("filter_") + d->fieldOf(c));
            if (d->filterOperatorChoice) {
                // The operator is chosen from the box's own context menu.
                edit->setContextMenuPolicy(Qt::CustomContextMenu);
                connect(edit, &QWidget::customContextMenuRequested, this, [this, c, edit](const QPoint &pos) {
                    // The caller owns the standard menu, so it is deleted once exec returns.
                    // Building it at each request lets the check marks show the current operator.
                    QMenu *menu = edit->createStandardContextMenu();
                    menu->addSeparator();
                    const struct {
                        FilterOperator op;
                        QString text;
                    } ops[] = {{FilterOperator::Contains, LangText(QStringLiteral("@DataGrid.Str_FilterContains"), QStringLiteral("Contient"))},
                               {FilterOperator::BeginsWith, LangText(QStringLiteral("@DataGrid.Str_FilterBeginsWith"), QStringLiteral("Commence par"))},
                               {FilterOperator::Equals, LangText(QStringLiteral("@DataGrid.Str_FilterEquals"), QStringLiteral("Égal à"))}};
                    for (const auto &o : ops) {
                        QAction *a = menu->addAction(o.text);
                        a->setCheckable(true);
                        // A column with no stored operator counts as Contains, so that entry is
                        // checked at first.
                        a->setChecked(d->filterOps.value(c, FilterOperator::Contains) == o.op);
                        const FilterOperator op = o.op;
                        connect(a, &QAction::triggered, this, [this, c, op] {
                            d->filterOps.insert(c, op);
                            // An operator is a finished choice and is applied at once, whereas
                            // typing goes through the timer.
                            d->applyFilterRow();
                        });
                    }
                    menu->exec(edit->mapToGlobal(pos));
                    delete menu;
                });
            }
            // Unlike the box with a value list, typing here leaves d->filterOps alone, so a chosen
            // operator holds for the next text too.
            connect(edit, &QLineEdit::textEdited, this, [this, c](const QString &text) {
                d->filterTexts.insert(c, text);
                d->filterTimer.start();
            });
            connect(edit, &QLineEdit::textChanged, this, [this, c](const QString &text) {
                // The clear button does not count as typing but clears all the same.
                if (text.isEmpty() && !d->filterTexts.value(c).isEmpty()) {
                    d->filterTexts.insert(c, text);
                    d->filterTimer.start();
                }
            });
            m_editors[size_t(c)] = edit;
        }
        m_editors[size_t(c)]->setVisible(m_visible);
    }
    placeEditors();
}

// Sets a box from code; a column out of range or without a box is ignored. A non-empty text starts
// no filtering, as textEdited does not fire. An empty one does start the timer if d->filterTexts
// still holds a text for the column, so update that map first when no filtering is wanted.
void FilterHeader::setEditorText(int logical, const QString &text)
{
    if (logical < 0 || logical >= int(m_editors.size()) || !m_editors[size_t(logical)])
        return;
    QWidget *w = m_editors[size_t(logical)];
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(text);
    else if (auto *c = qobject_cast<QComboBox *>(w)) {
        if (c->isEditable())
            c->setEditText(text);
        else
            c->setCurrentIndex(qMax(0, c->findData(text)));
    }
}

void FilterHeader::updateGeometries()
{
    // The margin is set before the base class lays out, so the captions keep to the area above the
    // strip and the boxes do not cover them.
    setViewportMargins(0, 0, 0, m_visible ? m_editorHeight : 0);
    QHeaderView::updateGeometries();
    placeEditors();
}

// Lays each box under its section. The boxes are children of the header and not of its viewport,
// so the viewport's x is added to the section position. With a header 50 high and boxes of 22 they
// start at y 28.
void FilterHeader::placeEditors()
{
    if (!m_visible)
        return;
    const int y = height() - m_editorHeight;
    for (int c = 0; c < int(m_editors.size()); ++c) {
        QWidget *w = m_editors[size_t(c)];
        if (!w)
            continue;
        // A hidden section needs its box hidden explicitly, and the show below brings it back when
        // the column returns.
        if (isSectionHidden(c)) {
            w->hide();
            continue;
        }
        w->setGeometry(sectionViewportPosition(c) + viewport()->x(), y, sectionSize(c), m_editorHeight);
        w->show();
    }
}

void FilterHeader::mousePressEvent(QMouseEvent *event)
{
    // Stored before the base class handles the press, so slots on the signals it emits already see
    // this position.
    m_lastPress = event->pos();
    QHeaderView::mousePressEvent(event);
}

// Gives the area of a section's icon in viewport coordinates, or an empty rectangle if the section
// is hidden or has no glyph. Glyphs are keyed by lower-case field name, as in
// GridModel::headerData.
QRect FilterHeader::glyphRect(int logical) const
{
    if (logical < 0 || isSectionHidden(logical) || !d->headerGlyphs.contains(d->fieldOf(logical).toLower()))
        return {};
    // The style draws a section's icon at its start, inside the margin, centred
    // in the caption's height; the margins on both sides count as the glyph's.
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const int height = viewport()->height();
    // With a viewport 30 high, an icon of 16 and margins of 4, the top is (30 - 16) / 2 - 4 = 3
    // and the area is 24 by 24. The qMax and qMin keep it inside a header too low for that.
    return QRect(sectionViewportPosition(logical), qMax(0, (height - icon) / 2 - margin), icon + 2 * margin,
                 qMin(height, icon + 2 * margin));
}

void FilterHeader::contextMenuEvent(QContextMenuEvent *event)
{
    const int logical = logicalIndexAt(event->pos());
    // A click to the right of the last section belongs to no column, so no signal is sent.
    if (logical < 0)
        return;
    Q_EMIT d->q->headerContextMenuRequested(d->fieldOf(logical), event->globalPos());
}

} // namespace kest::ui
