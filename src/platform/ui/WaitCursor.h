#pragma once

namespace kest::ui {

/// Shows the hourglass for as long as it lives, so that every way out of a
/// long step (a return, an exception) puts the cursor back.
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace kest::ui
