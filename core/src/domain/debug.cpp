/*
 * Caches, per debug area, whether TOLVANE_DEBUG holds valid UTF-8, read through the installed
 * reader or else std::getenv; each cell goes from unread to off or on, and forget_debug_flags
 * sends every cell back to unread.
 */
#include "domain/debug.hpp"

#include "text/utf8.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tolvane {
namespace {

enum CellState : unsigned char { unread, off, on };

constexpr int area_count = 4;
std::atomic<unsigned char> cells[area_count];
std::mutex fill_mutex;
EnvironmentReader environment_reader = nullptr;

}  // namespace

void set_debug_environment_reader(EnvironmentReader reader) { environment_reader = reader; }

bool init_debug_flag() {
    if (environment_reader != nullptr) {
        const std::optional<std::string> value = environment_reader("TOLVANE_DEBUG");
        return value && is_valid_utf8(*value);
    }
    const char* value = std::getenv("TOLVANE_DEBUG");
    return value != nullptr && is_valid_utf8(value);
}

bool debug_enabled(DebugArea area) {
    std::atomic<unsigned char>& cell = cells[static_cast<int>(area)];
    unsigned char state = cell.load(std::memory_order_acquire);
    if (state == unread) {
        std::lock_guard lock(fill_mutex);
        // Read again under the lock, because another thread may have filled the cell between the
        // first load and taking the mutex; this keeps each fill to one read of the environment.
        state = cell.load(std::memory_order_relaxed);
        if (state == unread) {
            state = init_debug_flag() ? on : off;
            cell.store(state, std::memory_order_release);
        }
    }
    return state == on;
}

void forget_debug_flags() {
    std::lock_guard lock(fill_mutex);
    for (auto& cell : cells) cell.store(unread, std::memory_order_release);
}

}  // namespace tolvane
