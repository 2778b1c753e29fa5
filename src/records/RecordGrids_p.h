#pragma once

// Details shared by the record windows and their tab frames: the shared looks of
// their grids, the navigator acting on a dataset, the pending-edits question of a
// frame and the error box of a failed database call.

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/CellStyle.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QColor>
#include <QString>

#include <exception>
#include <functional>

namespace kest::records::detail {

/// The shared red look of a footer total that is wrong.
inline ui::CellStyle redStyle()
{
    ui::CellStyle s;
    s.textColor = QColor(200, 0, 0);
    s.bold = true;
    return s;
}

/// The shared orange look of a footer total that is off by at most one point.
inline ui::CellStyle orangeStyle()
{
    ui::CellStyle s;
    s.textColor = QColor(230, 120, 0);
    s.bold = true;
    return s;
}

/// The shared look of rows that cannot be chosen.
inline ui::CellStyle disabledStyle()
{
    ui::CellStyle s;
    s.textColor = QColor(150, 150, 150);
    return s;
}

/// The shared yellow background of read-only data shown in place of the record's own.
inline QColor yellowBackground()
{
    return QColor(255, 255, 200);
}

/// A colour stored as the integer of the styles table (red in the low byte).
inline QColor colorFromStored(int value)
{
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

struct ShareCaption {
    const char *key;
    const char *french;
};
/// The shared resource strings of the share kinds 1 to 10, in that order.
inline constexpr ShareCaption kShareCaptions[] = {
    {"tor_depdom", "DEP (dom)"},          {"tor_drmdom", "DRM (dom)"},
    {"tor_phodom", "Phono (dom)"},        {"tor_mechowned", "PHONO possédés"},
    {"tor_perfowned", "DEP possédés"},    {"tor_syncowned", "SYNC possédés"},
    {"tor_mechcoll", "phono collectables"}, {"tor_perfcoll", "DEP collectables"},
    {"tor_synccoll", "SYNC collectables"}, {"tor_specialsplit", "Special split"}};

/// The ten share columns of a copyright line in the copyright grid's order, with their
/// share kind (the shared caption).
struct ShareColumn {
    const char *field;
    int kind;
};
inline constexpr ShareColumn kShareColumns[] = {
    {"perfowned", 5},  {"mechowned", 4},  {"syncowned", 6}, {"qpspecialsplitrate", 10}, {"qpdepsacem", 1},
    {"qpdrmsacem", 2}, {"qpphonosacem", 3}, {"perfcoll", 8},  {"mechcoll", 7},            {"synccoll", 9}};

/// The name of the share kind 1 to 10 in the current language.
inline QString shareCaption(int kind)
{
    if (kind < 1 || kind > 10)
        return {};
    const ShareCaption &c = kShareCaptions[kind - 1];
    return LangText(QStringLiteral("@GlobalResourceStrings.") + QLatin1String(c.key), QString::fromUtf8(c.french));
}

/// The application's error box for a failed call.
inline void showError(const std::exception &error)
{
    kest::core::ShowErrorBox(error);
}

/// Runs a handler, showing the error of a failed call instead of letting it escape
/// the event loop. Returns false when it failed.
inline bool guarded(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception &e) {
        showError(e);
        return false;
    }
}

/// True while the dataset has pending edits (a row being edited or inserted).
inline bool hasPendingEdits(const db::PgQuery *query)
{
    return query && (query->state() == db::DatasetState::Edit || query->state() == db::DatasetState::Insert);
}

/// The frames' close question: with pending edits, asks question with Yes, No and
/// Cancel; Yes posts (a failed post throws and the window stays open), No cancels,
/// Cancel sets CanClose to false. Without pending edits nothing happens.
inline void askPendingEdits(db::PgQuery *query, const QString &question, bool &CanClose, QWidget *parent = nullptr)
{
    if (!hasPendingEdits(query))
        return;
    switch (ui::Dialogs::confirm(question, ui::Dialogs::Buttons::YesNoCancel, {}, ui::Dialogs::Icon::Warning,
                                 parent)) {
    case ui::Dialogs::Answer::Yes: query->post(); break;
    case ui::Dialogs::Answer::No: query->cancel(); break;
    default: CanClose = false; break;
    }
}

/// Runs a record window's close question and tells whether the window may close:
/// a post the user aborted keeps it open silently, any other failure shows its
/// error and keeps it open.
inline bool closeQueryAllows(const std::function<bool()> &closeQuery)
{
    try {
        return closeQuery();
    } catch (const db::OperationAborted &) {
        return false;
    } catch (const std::exception &e) {
        showError(e);
        return false;
    }
}

/// Makes the navigator's Post and Cancel act on the dataset's row (the open editor
/// first) and Refresh run refresh. A failed post is told by the model's postFailed,
/// which the owner of the model shows.
inline void bindNavigator(ui::DataGrid *grid, db::DatasetModel *model, std::function<void()> refresh)
{
    ui::GridNavigator *nav = grid->navigator();
    nav->setStandardAction(ui::GridNavigator::Post, [grid, model] {
        grid->commitEdit();
        model->submitRow();
    });
    nav->setStandardAction(ui::GridNavigator::Cancel, [grid, model] {
        grid->cancelEdit();
        model->cancelRow();
    });
    nav->setStandardAction(ui::GridNavigator::Refresh, [refresh] { guarded(refresh); });
}

} // namespace kest::records::detail
