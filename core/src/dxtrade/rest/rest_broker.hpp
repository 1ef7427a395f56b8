#pragma once
// DxTradeBroker: the DXtrade Broker over the server's REST endpoints. Built
// once at the end of the connect; only the jar and the selected account change.

#include "domain/broker.hpp"
#include "dxtrade/rest/cookie_jar.hpp"
#include "platform/http_client.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane::dxtrade {

struct DxTradeBrokerFields {
    std::string base_url;
    std::string csrf_token;
    std::string tracking_id;
    std::optional<std::string> default_stock_route;
    std::shared_ptr<platform::HttpAgent> agent;
    CookieJar cookies;
    std::optional<std::string> account_id;
    bool allow_live = false;
};

// Any thread may call it: the jar and the selected account each sit under a
// mutex of their own, never held together; everything else is fixed.
class DxTradeBroker final : public Broker {
public:
    explicit DxTradeBroker(DxTradeBrokerFields fields);

    Result<std::string> place_order(const std::string& symbol, const std::string& side, const std::string& order_type,
                                    double quantity, std::optional<double> limit_price,
                                    std::optional<double> stop_price, const std::string& time_in_force,
                                    const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) override;
    Result<std::string> cancel_order(const std::string& account_id, const std::string& order_chain_id) override;
    Result<std::string> close_position(const std::string& position_code, const std::string& symbol) override;
    Result<std::vector<SymbolSuggestion>> search_symbols(const std::string& text) const override;
    Result<Instrument> instrument_details(const std::string& symbol) const override;
    Result<void> select_account(const std::string& account_id) override;
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<void> subscribe_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) override;
    Result<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove) override;
    Result<std::vector<Position>> fetch_positions() const override;
    Result<std::vector<Order>> fetch_open_orders() const override;
    std::string name() const override;
    Result<void> request_order_history(std::int64_t from, std::int64_t to) override;
    Result<void> issue_short_locate(const std::string& symbol, std::int64_t quantity) override;
    Result<void> accept_short_locate(const std::string& id) override;
    Result<void> decline_short_locate(const std::string& id) override;
    void disconnect() override;

    // The sixteen REST headers; holds the jar lock only while building them.
    platform::HeaderList rest_headers() const;
    std::optional<std::string> selected_account() const;
    const std::string& tracking_id() const { return tracking_id_; }
    const std::optional<std::string>& default_stock_route() const { return default_stock_route_; }

private:
    const std::string base_url_;
    const std::string csrf_token_;
    const std::string tracking_id_;
    const std::optional<std::string> default_stock_route_;
    const std::shared_ptr<platform::HttpAgent> agent_;
    mutable std::mutex cookies_mutex_;
    CookieJar cookies_;  // changed only by select_account
    mutable std::mutex account_mutex_;
    std::optional<std::string> account_id_;
    const bool allow_live_;
};

// The order body as compact JSON text (members in ascending name order).
struct OrderBodyInput {
    std::string account_id;
    std::optional<std::string> default_stock_route;
    std::string symbol;
    std::string side;
    std::string order_type;
    double quantity = 0;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::string time_in_force;
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;
    std::string request_id;
};
std::string order_body(const OrderBodyInput& input);

// "{position-close body}" with an optional account.
std::string close_position_body(const std::optional<std::string>& account_id, const std::string& position_code,
                                const std::string& symbol, const std::string& request_id);

// A number from 1000 to 9999 drawn from a fresh version-4 UUID. Both fail only
// as an internal failure, when the secure random source cannot be read.
Result<int> draw_request_number();
// A fresh version-4 UUID in hyphenated lower-case form.
Result<std::string> uuid_v4_text();

// Signed 64-bit decimal: optional sign, one or more ASCII digits, nothing else.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

// The pre-check line printed for a reply body.
std::string pre_check_line(const std::string& body);

}  // namespace tolvane::dxtrade
