/*
 * Pushes the wait cursor on construction and pops it on destruction, so nested instances balance.
 */
#include "WaitCursor.h"

#include <QApplication>
#include <QCursor>

namespace kest::ui {

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace kest::ui
