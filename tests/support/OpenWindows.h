#pragma once

// The windows of one class among the program's open windows (those shown through
// ShowMdiChild), for tests of a command that opens a window of the document area.
#include "core/Utils.h"

#include <QList>
#include <QWidget>

namespace kest::test {

template <class Window>
QList<Window *> openWindowsOf()
{
    QList<Window *> out;
    for (QWidget *w : kest::core::ApplicationWindows())
        if (auto *typed = qobject_cast<Window *>(w))
            out.append(typed);
    return out;
}

} // namespace kest::test
