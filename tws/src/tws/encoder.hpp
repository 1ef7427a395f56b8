#pragma once
// Requests to whole frames (length prefix included), by the negotiated
// server version. Nothing when a text holds a NUL byte, which would split a
// field on the wire.

#include "tws/tws_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws::encode {

using Frame = std::optional<std::string>;

// "API\0" followed by the framed version range.
std::string handshake();
Frame start_api(int server_version, std::int32_t client_id);
Frame managed_accounts();
Frame positions();
Frame cancel_positions();
Frame all_open_orders();
Frame account_summary(std::int32_t req_id, std::string_view group, std::string_view tags);
Frame cancel_account_summary(std::int32_t req_id);
Frame pnl(std::int32_t req_id, std::string_view account, std::string_view model_code);
Frame cancel_pnl(std::int32_t req_id);
Frame matching_symbols(std::int32_t req_id, std::string_view pattern);
Frame contract_details(int server_version, std::int32_t req_id, const Contract& contract);
Frame cancel_order(int server_version, std::int32_t order_id, std::string_view manual_cancel_time);
// The caller checks first that the version can carry the order (see place_order_refusal).
Frame place_order(int server_version, std::int32_t order_id, const Contract& contract, const Order& order);
// Why the version cannot carry this order, or nothing.
std::optional<std::string> place_order_refusal(int server_version, const Order& order);

}  // namespace tws::encode
