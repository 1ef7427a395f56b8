#pragma once
// Splitting one Atmosphere text frame into its tracking id and messages.

#include "dxtrade/stream/messages.hpp"
#include "dxtrade/stream/wire.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::dxtrade {

struct WsFrame {
    std::optional<std::string> tracking_id;
    std::vector<WsMessage> messages;
};

// Never fails: unreadable parts are skipped (and reported with the stream's
// debug switch on).
WsFrame parse_ws_frame(std::string_view text);

// The parts of a frame: split at every "|" that stands outside a JSON string.
std::vector<std::string_view> split_frame_parts(std::string_view text);

// Reads one envelope from the text of a frame part. Errors carry
// " at line {} column {}".
WireResult<WsEnvelope> read_ws_envelope(std::string_view text);

}  // namespace tolvane::dxtrade
