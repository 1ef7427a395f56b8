#pragma once

#include "config/config.hpp"

#include <vector>

namespace tolvane {

// The six bindings a file without `hotkeys` gets, in their fixed order.
std::vector<HotkeyBinding> default_hotkeys();

}  // namespace tolvane
