#pragma once

#include "platform/ui/LookupComboBox.h"

namespace kest {

/// The data-aware lookup combo box of every window, under the name the
/// windows know it by.
using TCxDBLookupComboBox = ui::LookupComboBox;

} // namespace kest
