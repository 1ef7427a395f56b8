#pragma once
// The text of an operating-system error code.

#include <string>

namespace tolvane::platform {

// "{OS message} (os error {code})" for an error code of the system's own calls.
std::string io_error_text(int code);

}  // namespace tolvane::platform
