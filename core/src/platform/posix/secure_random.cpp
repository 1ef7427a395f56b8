/*
 * Fills a buffer from getrandom, looping until every byte is in.
 */
#include "platform/secure_random.hpp"

#include <cerrno>
#include <sys/random.h>

namespace tolvane::platform {

bool fill_secure_random(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A call may fill only part of the request; the next call continues after it.
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tolvane::platform
