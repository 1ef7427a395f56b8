/*
 * Fills the caller's buffer from the system-preferred random generator, chunk by chunk, and
 * returns false as soon as any generator call fails.
 */
#include "platform/secure_random.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace tolvane::platform {

bool fill_secure_random(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // Each chunk is capped at 2^30 bytes so its length fits a ULONG.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
        if (!BCRYPT_SUCCESS(
                ::BCryptGenRandom(nullptr, bytes.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        filled += chunk;
    }
    return true;
}

}  // namespace tolvane::platform
