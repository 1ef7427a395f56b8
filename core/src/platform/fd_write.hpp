#pragma once

#include <string_view>

namespace tolvane::platform {

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes.
// Gives 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace tolvane::platform
