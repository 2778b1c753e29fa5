/*
 * Adjusts ready-made Qt widgets and grid editors from outside, keeping no state of its own between
 * calls. The row helpers change which grid rows are shown and then let FitVerticalGridHeight
 * recompute the fixed height from what is left on display. The progress helper drops most updates
 * of a long run so that the bar is not redrawn at each step. For date edits, TypeOverEmptyDate
 * attaches event filters that act just before the widget handles a key press or its calendar
 * appears. The functions taking a widget pointer do nothing when it is null.
 */
#include "Utils_UI.h"

#include "platform/ui/VerticalGrid.h"

#include <QDate>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>

namespace kest {

void FitVerticalGridHeight(ui::VerticalGrid *AGrid)
{
    if (!AGrid)
        return;
    using Lines = ui::VerticalGrid::GridLines;
    const int lineWidth = AGrid->horizontalLineWidth();
    // Row separators take up height only when the grid draws horizontal lines.
    const int line = AGrid->gridLines() == Lines::Horizontal || AGrid->gridLines() == Lines::Both ? lineWidth : 0;
    int total = 0;
    for (const QString &name : AGrid->rowNames())
        if (AGrid->isRowDisplayed(name))
            total += AGrid->rowHeight(name) + line;
    // Three shown rows of 20 with a line width of 1 need 3 * 21 + 2 + 1 = 66 with horizontal
    // lines, and 60 + 2 = 62 without.
    AGrid->setFixedHeight(total + 2 * lineWidth + line);
}

void ShowAllRows(ui::VerticalGrid *AGrid)
{
    if (!AGrid)
        return;
    AGrid->beginUpdate();
    for (const QString &name : AGrid->rowNames())
        AGrid->setRowVisible(name, true);
    AGrid->endUpdate();
    // The fit sums displayed rows, so it has to follow the visibility changes.
    FitVerticalGridHeight(AGrid);
}

void HideRowsOfKind(ui::VerticalGrid *AGrid)
{
    if (!AGrid)
        return;
    AGrid->beginUpdate();
    // Rows with another tag keep their state; nothing is shown again here.
    for (const QString &name : AGrid->rowNames())
        if (AGrid->row(name).tag == 1)
            AGrid->setRowVisible(name, false);
    AGrid->endUpdate();
    FitVerticalGridHeight(AGrid);
}

ui::EditButton &FindOrAddEditButton(ui::EditProperties &AProperties, ui::EditButton::Kind AKind, int AImageIndex,
                                    const QString &ACaption, bool AIsDefault, int AWidth,
                                    std::function<void(int)> AOnClick)
{
    // A caption already present returns its button as it stands: the other settings and AOnClick
    // are then ignored.
    for (ui::EditButton &b : AProperties.buttons)
        if (b.caption == ACaption)
            return b;
    ui::EditButton b;
    b.kind = AKind;
    b.caption = ACaption;
    b.hint = ACaption;
    b.imageIndex = AImageIndex;
    b.isDefault = AIsDefault;
    b.width = AWidth;
    AProperties.buttons.append(b);
    AProperties.onButtonClick = std::move(AOnClick);
    // The reference points into the button list, so adding another button later may invalidate it.
    return AProperties.buttons.last();
}

void StepProgressBar(QProgressBar *ABar, int APosition)
{
    if (!ABar)
        return;
    const int maximum = ABar->maximum();
    // Below 100 the step would be 0 and the modulo a division by zero. With a maximum of 250 the
    // step is 2, so odd positions are skipped; the final position always passes.
    if (APosition != maximum && maximum >= 100) {
        const int step = maximum / 100;
        if (APosition % step != 0)
            return;
    }
    ABar->setValue(APosition);
    // A maximum of 0 has no percentage and would divide by zero.
    if (maximum > 0) {
        ABar->setTextVisible(true);
        // Integer arithmetic in 64 bits: a large maximum times 100 stays exact.
        ABar->setFormat(QStringLiteral("%1/%2 (%3 %)")
                            .arg(APosition)
                            .arg(maximum)
                            .arg(qint64(APosition) * 100 / maximum));
    }
}

namespace {

// Turns the first digit typed into an empty date edit into the start of a real date.
class EmptyDateTyping : public QObject
{
public:
    explicit EmptyDateTyping(QDateEdit *edit)
        : QObject(edit)
        , m_edit(edit)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt shows the special text in place of the date exactly when the date equals the minimum.
        if (event->type() == QEvent::KeyPress && m_edit->date() == m_edit->minimumDate()
            && !m_edit->specialValueText().isEmpty()) {
            const QString text = static_cast<QKeyEvent *>(event)->text();
            if (text.size() == 1 && text.at(0).isDigit()) {
                // A real date must be set first, so that there are sections to select; the typed
                // digit then overwrites the selected one.
                m_edit->setDate(QDate::currentDate());
                m_edit->setCurrentSectionIndex(0);
                m_edit->setSelectedSection(m_edit->sectionAt(0));
            }
        }
        // The key press is not consumed: the edit still receives the digit that triggered the
        // change.
        return QObject::eventFilter(watched, event);
    }

private:
    QDateEdit *m_edit;
};

class EmptyDateCalendar : public QObject
{
public:
    EmptyDateCalendar(QDateEdit *edit, QCalendarWidget *calendar)
        : QObject(calendar)
        , m_edit(edit)
        , m_calendar(calendar)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && m_edit->date() == m_edit->minimumDate()
            && !m_edit->specialValueText().isEmpty()) {
            const QDate today = QDate::currentDate();
            // Only the displayed page moves; the edit keeps its empty date until a day is picked.
            m_calendar->setCurrentPage(today.year(), today.month());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDateEdit *m_edit;
    QCalendarWidget *m_calendar;
};

} // namespace

// The calendar popup must be enabled before this call, otherwise only the typing filter is
// installed. The filters are children of the edit and of its calendar, and are destroyed with
// them.
void TypeOverEmptyDate(QDateEdit *AEdit)
{
    if (!AEdit)
        return;
    auto *filter = new EmptyDateTyping(AEdit);
    AEdit->installEventFilter(filter);
    // The calendar of an empty date opens on this month, not on the lowest
    // date that stands for "no date".
    if (QCalendarWidget *calendar = AEdit->calendarPopup() ? AEdit->calendarWidget() : nullptr)
        calendar->installEventFilter(new EmptyDateCalendar(AEdit, calendar));
}

} // namespace kest
