#pragma once
// Gateway records into the broker-neutral domain records, and the small text
// readings the backend needs. All pure: no state, no output, no failure.

#include "domain/records.hpp"

#include "tws/tws_records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::ibkr {

// One open order, with the latest status the caller holds for its id (or none).
Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status);

// The domain status word; texts outside the table come back upper-cased.
std::string order_status_from_ibkr(std::string_view status);

AccountInfo account_info_from_ibkr(std::string_view account_id);

// The name of a security type code: "STK" gives "Stock", an unknown XYZ gives Other("XYZ").
std::string security_type_name(std::string_view code);

// A complete decimal number and nothing else: optional sign, then digits with an
// optional fraction, or a point and digits, with an optional exponent; or inf,
// infinity or nan in any letter case. Read as the nearest double: too large a
// magnitude gives an infinity, too small a zero.
std::optional<double> parse_complete_number(std::string_view text);

}  // namespace tolvane::ibkr
