#pragma once
// Splitting one Atmosphere text frame into its tracking id and messages.

#include "dxtrade/stream/messages.hpp"
#include "dxtrade/stream/wire.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::dxtrade {

// An envelope that arrived but could not be read: its type and account as far
// as they could be made out, and the reader's reason.
struct UnreadEnvelope {
    std::string type;
    std::string account;  // empty when the envelope names none
    std::string reason;
};

struct WsFrame {
    std::optional<std::string> tracking_id;
    std::vector<WsMessage> messages;
    // Parts whose envelope type could be made out but not the envelope or its
    // body, in part order. Their messages are skipped or Unhandled as before.
    std::vector<UnreadEnvelope> unread;
};

// Never fails: unreadable parts are skipped (and reported with the stream's
// debug switch on).
WsFrame parse_ws_frame(std::string_view text);

// Frames of one stream, in order: an envelope the server cut across messages
// is held until the rest arrives. Only a last part that is still inside its
// JSON value and shorter than the length prefix before it counts as cut, so a
// complete envelope reads alone whatever its prefix says.
class FrameJoiner {
public:
    WsFrame take(std::string_view message);
    // The start of an envelope still waiting for its rest.
    bool holding() const { return !held_.empty(); }
    std::size_t held_bytes() const { return held_.size(); }

private:
    std::string held_;
};

// The parts of a frame: split at every "|" that stands outside a JSON string.
std::vector<std::string_view> split_frame_parts(std::string_view text);

// Reads one envelope from the text of a frame part. Errors carry
// " at line {} column {}".
WireResult<WsEnvelope> read_ws_envelope(std::string_view text);

}  // namespace tolvane::dxtrade
