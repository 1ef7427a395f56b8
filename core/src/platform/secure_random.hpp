#pragma once
// Bytes from the system's secure random source.

#include <span>

namespace tolvane::platform {

// Fills all of `bytes`; false when the source cannot be read. Any thread may call it.
bool fill_secure_random(std::span<unsigned char> bytes);

}  // namespace tolvane::platform
