#pragma once
// Cached debug switches: each area reads TOLVANE_DEBUG once, at its first check.

#include <optional>
#include <string>

namespace tolvane {

enum class DebugArea {
    State,          // "[state] " lines of BrokerState::apply_event
    Dxtrade,        // DXtrade connect sequence and REST operations
    Stream,         // frame splitter, message decoder, message-to-event conversion
    SettingsWrite,  // "[ws] Writing user settings: {}" of the connect sequence
};

// True when TOLVANE_DEBUG is set to valid UTF-8 text (the empty text included).
bool init_debug_flag();

// Reads one environment variable as UTF-8; nothing when it is not set.
using EnvironmentReader = std::optional<std::string> (*)(const char* name);

// Where TOLVANE_DEBUG is read from, for a system whose environment is not
// UTF-8 bytes (std::getenv by default). Call once at start, before any other
// thread runs.
void set_debug_environment_reader(EnvironmentReader reader);

// The area's cached answer; a filled cell is read without a lock.
bool debug_enabled(DebugArea area);

// Empties every cell, so that each area reads TOLVANE_DEBUG again at its next
// check. Only tests call it: they share one process, the program never resets.
void forget_debug_flags();

}  // namespace tolvane
