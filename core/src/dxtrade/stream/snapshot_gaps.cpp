/*
 * Records, frame by frame, which positions, orders and metrics messages were read and which
 * envelopes of those types could not be. `note` must see each frame before its messages are moved
 * out; `fault` only reads what was noted and can be asked per account.
 */
#include "dxtrade/stream/snapshot_gaps.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

namespace tolvane::dxtrade {
namespace {

// The types the reports are built from.
constexpr std::array<std::string_view, 3> reported_types = {"POSITIONS", "ORDERS", "ACCOUNT_METRICS"};

bool reported(std::string_view type) {
    // The match is exact, so a type differing only in case is not reported.
    return std::find(reported_types.begin(), reported_types.end(), type) != reported_types.end();
}

// An envelope without an account is applied to the current one, so it may be this one's.
bool for_account(const std::string& envelope_account, const std::optional<std::string>& account) {
    // An empty envelope account, or no account asked about, counts as a match.
    return envelope_account.empty() || !account || envelope_account == *account;
}

}  // namespace

void SnapshotGaps::note(const WsFrame& frame) {
    for (const WsMessage& message : frame.messages) {
        // Only these three message kinds are recorded as readable; all other messages are ignored.
        if (const auto* positions = std::get_if<msg::Positions>(&message))
            readable_.push_back({"POSITIONS", positions->account_id});
        else if (const auto* orders = std::get_if<msg::Orders>(&message))
            readable_.push_back({"ORDERS", orders->account_id});
        else if (const auto* metrics = std::get_if<msg::AccountMetricsUpdate>(&message))
            readable_.push_back({"ACCOUNT_METRICS", metrics->account_id});
    }
    for (const UnreadEnvelope& unread : frame.unread)
        if (reported(unread.type)) unread_.push_back(unread);
}

std::optional<BrokerError> SnapshotGaps::fault(const std::optional<std::string>& account) const {
    for (const UnreadEnvelope& unread : unread_) {
        if (!for_account(unread.account, account)) continue;
        // A readable message of the same type for the same account covers the failure, whatever
        // order they arrived in. For example, an unreadable ORDERS for "A" plus a readable ORDERS
        // for "A" gives no fault. A readable ORDERS only for "B", when asked about "A", leaves the
        // fault.
        const bool replaced = std::any_of(readable_.begin(), readable_.end(), [&](const Readable& readable) {
            return readable.type == unread.type && for_account(readable.account, account);
        });
        if (!replaced)
            return BrokerError::websocket("Could not read the account's " + unread.type + " message: " +
                                          unread.reason);
    }
    return std::nullopt;
}

}  // namespace tolvane::dxtrade
