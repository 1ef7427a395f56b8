/*
 * Builds BrokerError values and renders their display text, with one prefix per kind; the live
 * account guard names the account and its paperMoney flag.
 */
#include "domain/error.hpp"

namespace tolvane {

BrokerError BrokerError::live_account_guard(std::string account, std::optional<bool> paper_money) {
    return {Kind::LiveAccountGuard, std::move(account), paper_money};
}

std::string BrokerError::display() const {
    switch (kind_) {
    case Kind::Config: return "config error: " + text_;
    case Kind::Login: return "login failed: " + text_;
    case Kind::Http: return "HTTP error: " + text_;
    case Kind::WebSocket: return "WebSocket error: " + text_;
    case Kind::Json: return "JSON error: " + text_;
    case Kind::Io: return "IO error: " + text_;
    case Kind::LiveAccountGuard:
        // With account A1 and paperMoney unset, this gives "live account guard: account A1 is not
        // a paper account (paperMoney=None). Set allow_live = true ...".
        return "live account guard: account " + text_ + " is not a paper account (paperMoney=" +
               debug_optional_bool(paper_money_) +
               "). Set allow_live = true to trade on live accounts.";
    case Kind::Internal: return text_;
    }
    // Reached only when kind_ holds a value outside the enumerators, and then gives empty text.
    return {};
}

std::string debug_optional_bool(std::optional<bool> value) {
    if (!value) return "None";
    return *value ? "Some(true)" : "Some(false)";
}

}  // namespace tolvane
