/*
 * Folds broker events into the BrokerState snapshot. apply_event sends each event variant to its
 * private apply overload and skips ladder, time-and-sale and idle events. Account events decide
 * whose data is live. Positions and orders that arrive before any current account is known are
 * buffered per account id and applied once an accounts event names the current account. Metrics
 * are cached per account so that a switch can restore them at once. Quotes merge field by field,
 * while instruments and short-locate requests are handed to their keyed lists.
 */
#include "domain/state.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "text/debug_text.hpp"

#include <type_traits>

namespace tolvane {
namespace {

bool debugging() {
    return debug_enabled(DebugArea::State);
}

void print_line(const std::string& line) { diagnostic_line("[state] " + line); }

const char* flag_text(bool value) {
    return value ? "true" : "false";
}

std::optional<std::string> id_of(const std::optional<AccountInfo>& account) {
    if (!account) return std::nullopt;
    return account->id;
}

// Positions without a symbol take it from the first instrument whose id
// equals their instrument id.
void fill_symbols(std::vector<Position>& positions, const BrokerState::Instruments& instruments) {
    for (Position& p : positions) {
        // Skips positions that already have a symbol or have no instrument id, so an existing
        // symbol is never overwritten.
        if (p.symbol || !p.positionKey || !p.positionKey->instrumentId) continue;
        // The position takes the instrument's symbol as it stands, which may itself be absent.
        // Without a match the position keeps no symbol until a later positions event tries again.
        if (const Instrument* instrument = instruments.first_with(*p.positionKey->instrumentId))
            p.symbol = instrument->symbol;
    }
}

bool equals(const std::optional<std::string>& field, const std::string& text) {
    // An absent field never equals the text, not even an empty one.
    return field && *field == text;
}

}  // namespace

std::optional<std::string> BrokerState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

bool BrokerState::matches_current_account(std::string_view account_id) const {
    // An empty id, or having no current account, counts as a match. For example, with current
    // account "A", the ids "" and "A" match and "B" does not.
    return account_id.empty() || !current_account || current_account->id == account_id;
}

void BrokerState::apply(event::Accounts& e) {
    const auto old_id = id_of(current_account);
    const auto new_id = id_of(e.current);
    if (debugging()) {
        print_line("ACCOUNTS: old_current=" + debug_optional_text(old_id) + " new_current=" +
                   debug_optional_text(new_id) + " available=" + std::to_string(e.accounts.size()));
    }
    // When the current account changes, including to or from none, data scoped to the old account
    // is dropped. Metrics fall back to any cached for the new id, and positions and orders stay
    // empty unless the buffers below refill them.
    if (old_id != new_id) {
        metrics.reset();
        if (new_id) {
            if (auto it = metrics_by_account.find(*new_id); it != metrics_by_account.end()) metrics = it->second;
        }
        positions.clear();
        orders.clear();
        if (debugging()) print_line(std::string("Account changed \u2014 metrics_cached=") + flag_text(metrics.has_value()));
    }
    current_account = std::move(e.current);
    accounts = std::move(e.accounts);
    if (current_account) {
        const std::string& id = current_account->id;
        // extract removes the buffered entry and hands over its vector without a copy. Symbols are
        // filled from the instruments known at this moment.
        if (auto node = buffered_positions.extract(id)) {
            fill_symbols(node.mapped(), instruments);
            if (debugging()) {
                print_line("Applying " + std::to_string(node.mapped().size()) + " buffered positions for account " + id);
            }
            positions = std::move(node.mapped());
        }
        if (auto node = buffered_orders.extract(id)) {
            if (debugging()) {
                print_line("Applying " + std::to_string(node.mapped().size()) + " buffered orders for account " + id);
            }
            orders = std::move(node.mapped());
        }
    }
    // Buffers for every other account are discarded, so each accounts event starts buffering
    // afresh.
    buffered_positions.clear();
    buffered_orders.clear();
}

void BrokerState::apply(event::AccountSwitched& e) {
    if (debugging()) {
        print_line("ACCOUNT_SWITCHED: old=" + debug_optional_text(id_of(current_account)) + " new=" + e.account_id);
    }
    const AccountInfo* found = nullptr;
    for (const AccountInfo& account : accounts) {
        if (account.id == e.account_id) {
            found = &account;
            break;
        }
    }
    // An id missing from the accounts list changes nothing, not even the metrics.
    if (!found) {
        if (debugging()) print_line("ACCOUNT_SWITCHED: account " + e.account_id + " not found in accounts list");
        return;
    }
    // Metrics are reloaded even when the id is unchanged; positions and orders survive only in
    // that case.
    const bool same = current_account && current_account->id == e.account_id;
    current_account = *found;
    metrics.reset();
    if (auto it = metrics_by_account.find(e.account_id); it != metrics_by_account.end()) metrics = it->second;
    if (!same) {
        positions.clear();
        orders.clear();
    }
    if (debugging()) {
        print_line("Switched to account " + e.account_id + ", same=" + flag_text(same) +
                   ", metrics_cached=" + flag_text(metrics.has_value()));
    }
}

void BrokerState::apply(event::MetricsUpdate& e) {
    const bool matches = matches_current_account(e.account_id);
    if (debugging()) {
        std::string line = "ACCOUNT_METRICS accountId=";
        append_debug_quoted(line, e.account_id);
        line += " current=" + debug_optional_text(id_of(current_account)) + " matches=" + flag_text(matches);
        print_line(std::move(line));
    }
    // Metrics with an id are cached whether or not that account is current, so a later switch can
    // show them. An empty id is never cached but still matches and becomes live.
    if (!e.account_id.empty()) metrics_by_account.insert_or_assign(e.account_id, e.metrics);
    if (matches) {
        if (debugging()) {
            print_line("Metrics values: equity=" + debug_optional_number(e.metrics.equity) +
                       " bp=" + debug_optional_number(e.metrics.stockBuyingPower) +
                       " openPl=" + debug_optional_number(e.metrics.openPl) +
                       " dayRpl=" + debug_optional_number(e.metrics.dayClosedPl));
        }
        metrics = std::move(e.metrics);
    }
}

void BrokerState::apply(event::Orders& e) {
    // With no current account yet, orders that carry an id are buffered, and a later event for the
    // same id replaces them. Id-less orders fall through, match, and become live at once.
    if (!current_account && !e.account_id.empty()) {
        buffered_orders.insert_or_assign(std::move(e.account_id), std::move(e.orders));
    } else if (matches_current_account(e.account_id)) {
        orders = std::move(e.orders);
    }
}

void BrokerState::apply(event::Positions& e) {
    // Same buffering rule as for orders. Live positions get their symbols filled before replacing
    // the old list.
    if (!current_account && !e.account_id.empty()) {
        buffered_positions.insert_or_assign(std::move(e.account_id), std::move(e.positions));
    } else if (matches_current_account(e.account_id)) {
        fill_symbols(e.positions, instruments);
        positions = std::move(e.positions);
    }
}

void BrokerState::apply(event::Instruments& e) {
    // Grows capacity once for the whole batch before the inserts.
    instruments.reserve_more(e.instruments.size());
    for (Instrument& instrument : e.instruments) {
        if (debugging()) {
            print_line("INSTRUMENT sym=" + debug_optional_text(instrument.symbol) + " additionalFields=" +
                       (instrument.additionalFields ? "Some(" + debug_map(*instrument.additionalFields) + ")"
                                                    : std::string("None")));
        }
        instruments.put(std::move(instrument));
    }
}

void BrokerState::apply(event::PriceUpdate& e) {
    const Quote& q = e.quote;
    if (debugging()) {
        print_line("PRICE_UPDATE symbol=" + q.symbol + " bid=" + debug_optional_number(q.bid) +
                   " ask=" + debug_optional_number(q.ask) + " last=" + debug_optional_number(q.last));
    }
    // try_emplace adds an empty quote only for a new symbol. Each present field of the update
    // overwrites the stored one, and each absent field keeps it. For example, a stored bid 10 /
    // ask 11 updated with only ask 12 becomes bid 10 / ask 12.
    auto [it, inserted] = quotes.try_emplace(q.symbol);
    Quote& known = it->second;
    if (inserted) known.symbol = q.symbol;
    if (q.bid) known.bid = q.bid;
    if (q.ask) known.ask = q.ask;
    if (q.last) known.last = q.last;
    if (q.time) known.time = q.time;
    if (q.volume) known.volume = q.volume;
}

void BrokerState::apply(event::ShortLocateDestinations& e) {
    if (debugging()) print_line("SHORT_LOCATE_DESTINATIONS: " + debug_list(e.destinations));
    short_locate_destinations = std::move(e.destinations);
}

void BrokerState::apply(event::ShortLocateUpdate& e) {
    ShortLocateRequest& r = e.request;
    if (debugging()) {
        print_line("SHORT_LOCATE_UPDATE: id=" + r.id + " symbol=" + r.symbol +
                   " status=" + std::string(short_locate_status_text(r.status)));
    }
    short_locate_requests.put(std::move(r));
}

void BrokerState::apply(event::OrderRejection& e) {
    if (debugging()) print_line("ORDER_REJECTION: code=" + e.code + " symbol=" + e.symbol + " reason=" + e.reason);
    for (Order& order : orders) {
        // An order matches by code when its orderCode or orderId equals the event's code. It
        // matches by symbol only when it is already REJECTED on that instrument. Every matching
        // order gets the reason, so one event can mark several orders.
        const bool by_code = !e.code.empty() && (equals(order.orderCode, e.code) || equals(order.orderId, e.code));
        const bool by_symbol = !e.symbol.empty() && equals(order.instrument, e.symbol) && equals(order.status, "REJECTED");
        if (by_code || by_symbol) order.rejectReason = e.reason;
    }
}

void BrokerState::apply(event::DefaultRoutes& e) {
    if (debugging()) print_line("DEFAULT_ROUTES: " + debug_map(e.routes));
    default_routes = std::move(e.routes);
}

void BrokerState::apply(event::UserSettings& e) {
    if (debugging()) print_line("USER_SETTINGS: " + std::to_string(e.settings.size()) + " keys");
    user_settings = std::move(e.settings);
}

// Takes the event by value so that each apply overload can move its contents into the state.
void BrokerState::apply_event(BrokerEvent event) {
    std::visit(
        [this](auto& e) {
            using E = std::decay_t<decltype(e)>;
            // Ladder, time-and-sale and idle events have no apply overload. The constexpr branch
            // keeps them from being compiled into a call, so they leave the state untouched.
            if constexpr (!std::is_same_v<E, event::Ladder> && !std::is_same_v<E, event::TimeAndSale> &&
                          !std::is_same_v<E, event::Idle>) {
                apply(e);
            }
        },
        event);
}

}  // namespace tolvane
