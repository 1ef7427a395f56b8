/*
 * Answers, per debug area, whether TOLVANE_DEBUG holds valid UTF-8, reading the environment once
 * per area and caching the answer.
 */
#include "debug.hpp"

#include "utf8.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tolvane {
namespace {

struct Cell {
    std::once_flag once;
    std::atomic<bool> filled{false};
    bool value = false;
};

Cell cells[4];

}  // namespace

bool init_debug_flag() {
    const char* value = std::getenv("TOLVANE_DEBUG");
    return value != nullptr && is_valid_utf8(value);
}

bool debug_enabled(DebugArea area) {
    Cell& cell = cells[static_cast<int>(area)];
    // The release store after setting value lets any thread that sees filled as true also see
    // value.
    if (cell.filled.load(std::memory_order_acquire)) return cell.value;
    std::call_once(cell.once, [&] {
        cell.value = init_debug_flag();
        cell.filled.store(true, std::memory_order_release);
    });
    return cell.value;
}

}  // namespace tolvane
