#pragma once
// The envelopes of a snapshot that could not be read, weighed against those
// that could: a report built without the only list of a kind would show the
// account holding nothing of that kind.

#include "domain/error.hpp"
#include "dxtrade/stream/frames.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvane::dxtrade {

class SnapshotGaps {
public:
    // Call before the frame's messages are moved out.
    void note(const WsFrame& frame);
    // For the account the report is about (none: any account): the first
    // unreadable positions, orders or metrics envelope for which no readable one
    // of its type arrived.
    std::optional<BrokerError> fault(const std::optional<std::string>& account) const;

private:
    struct Readable {
        std::string type;
        std::string account;
    };
    std::vector<Readable> readable_;
    std::vector<UnreadEnvelope> unread_;
};

}  // namespace tolvane::dxtrade
