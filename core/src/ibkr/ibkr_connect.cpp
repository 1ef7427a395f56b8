/*
 * Connects to a TWS/Gateway, picks the account, builds the starting BrokerState and hands back a
 * broker plus a starter for the live stream. ibkr_connect first settles the address and client id,
 * then connects with the timeouts from Timings. It then asks for the managed accounts, chooses one
 * and applies the live-account guard. Next it fetches positions, open orders and the account
 * summary, and opens the order and P&L subscriptions. Any failed step returns a BrokerError, and
 * the state built so far is dropped. On success the client goes to IbkrBroker, and the two
 * subscriptions go to a one-shot starter that shares the broker's shutdown flag.
 */
#include "ibkr/ibkr_connect.hpp"

#include "domain/diagnostics.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/fetch.hpp"
#include "ibkr/ibkr_broker.hpp"
#include "ibkr/stream.hpp"

#include "tws/client.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

namespace tolvane::ibkr {
namespace {

constexpr std::string_view default_gateway_address = "127.0.0.1:4002";
// The base id when the config gives none; connect_client_id adds the number of earlier connects to
// it.
constexpr std::int32_t default_client_id = 2001;

// Hint for errors whose text shows that the gateway closed or misanswered the handshake after the
// socket opened.
constexpr std::string_view rejected_hint =
    " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
    "Check that TWS is running and API connections are enabled.";
constexpr std::string_view not_running_hint = " \u2014 is TWS/Gateway running and accepting API connections?";

// Process-wide count of ibkr_connect calls, failed ones included; fetch_add hands each call the
// count before it, so the ids go base, base+1, base+2 and so on.
std::atomic<std::uint32_t> connects_so_far{0};

// The texts looked for are the client's own; a refusal is told by its code,
// since the system words it in the user's language.
std::string_view failure_hint(const tws::Error& error) {
    const std::string_view text = error.message;
    // The text checks run before the refused flag, so an error matching both gets the rejected
    // hint; an empty view means no hint is appended.
    if (text.find("fill whole buffer") != std::string_view::npos) return rejected_hint;
    if (text.find("connection reset") != std::string_view::npos) return rejected_hint;
    if (text.find("answered the version exchange with") != std::string_view::npos) return rejected_hint;
    if (error.refused) return not_running_hint;
    return {};
}

// The caller must pass a non-empty list, since front() is used as the fallback; ibkr_connect
// checks for emptiness first.
std::string choose_account(const std::vector<std::string>& managed, const std::optional<std::string>& configured) {
    if (configured && std::find(managed.begin(), managed.end(), *configured) != managed.end()) return *configured;
    return managed.front();
}

}  // namespace

std::int32_t connect_client_id(std::optional<std::int32_t> configured, std::uint32_t earlier_connects) {
    // Done in unsigned arithmetic so the sum wraps instead of overflowing. With no configured id
    // and 3 earlier connects the result is 2001+3 = 2004. With INT32_MAX and 1 earlier connect it
    // is 2147483648, which converts to -2147483648.
    const auto base = static_cast<std::uint32_t>(configured.value_or(default_client_id));
    return static_cast<std::int32_t>(base + earlier_connects);
}

std::string connect_failure_text(std::string_view address, std::int32_t client_id, const tws::Error& error) {
    // Example: "Failed to connect to TWS/Gateway at host:port (client_id=2001): <message>"
    // followed by the hint, if any.
    std::string text = "Failed to connect to TWS/Gateway at ";
    text += address;
    text += " (client_id=" + std::to_string(client_id) + "): ";
    text += error.message;
    text += failure_hint(error);
    return text;
}

Result<BrokerConnection> ibkr_connect(const Config& config) { return ibkr_connect(config, Timings::standard()); }

Result<BrokerConnection> ibkr_connect(const Config& config, const Timings& timings) {
    const std::string address = config.broker.gateway_address.value_or(std::string(default_gateway_address));
    // The counter advances before connecting, so the next attempt uses a fresh id even when this
    // one fails.
    const std::int32_t client_id = connect_client_id(config.broker.client_id, connects_so_far.fetch_add(1));
    diagnostic_line("[ibkr] connecting to " + address + " with client_id=" + std::to_string(client_id));

    tws::ConnectOptions options;
    options.handshake_timeout = timings.ibkr_handshake_timeout;
    options.reply_timeout = timings.ibkr_reply_timeout;
    options.snapshot_limit = timings.ibkr_snapshot_limit;
    auto connected = tws::Client::connect(address, client_id, options);
    if (!connected)
        return std::unexpected(BrokerError::config(connect_failure_text(address, client_id, connected.error())));
    std::shared_ptr<tws::Client> client = std::move(*connected);
    diagnostic_line("[ibkr] connected successfully (server_version=" + std::to_string(client->server_version()) + ")");

    auto managed = client->managed_accounts();
    if (!managed) return std::unexpected(BrokerError::config("Failed to get managed accounts: " + managed.error().message));
    if (managed->empty()) return std::unexpected(BrokerError::config("No managed accounts returned by TWS"));
    // The configured account is used only when TWS manages it; otherwise the first managed account
    // is taken.
    const std::string account = choose_account(*managed, config.account.id);

    event::Accounts accounts;
    for (const auto& id : *managed) accounts.accounts.push_back(account_info_from_ibkr(id));
    accounts.current = account_info_from_ibkr(account);
    BrokerState state;
    // Applying the Accounts event to a fresh state is what fills current_account, which the guard
    // below reads.
    state.apply_event(std::move(accounts));

    // The guard runs before any snapshot request, so a refused live account costs no further
    // traffic.
    if (!config.account.allow_live && state.current_account && state.current_account->paper != true)
        return std::unexpected(BrokerError::live_account_guard(state.current_account->id, state.current_account->paper));

    // The snapshot is the gateway's whole answer: a part of one would be
    // reported as the account.
    auto positions = whole_answer(ask_positions(*client, account));
    if (!positions) return std::unexpected(fetch_failure("positions", positions.error()));
    // Empty lists are not applied, so the state carries no Positions or Orders event for them.
    if (!positions->empty()) state.apply_event(event::Positions{account, std::move(*positions)});
    auto orders = whole_answer(ask_open_orders(*client));
    if (!orders) return std::unexpected(fetch_failure("open orders", orders.error()));
    if (!orders->empty()) state.apply_event(event::Orders{account, std::move(*orders)});
    auto summary = whole_answer(ask_account_summary(*client, account));
    if (!summary) return std::unexpected(fetch_failure("account summary", summary.error()));
    // Metrics are applied only when the summary converts; otherwise the state has no metrics yet.
    if (auto metrics = metrics_from_summary(*summary))
        state.apply_event(event::MetricsUpdate{std::move(*metrics), account});

    // The subscriptions are opened only after the whole snapshot has succeeded.
    auto order_updates = client->subscribe_order_updates();
    if (!order_updates)
        return std::unexpected(BrokerError::config("Failed to start order update stream: " +
                                                   order_updates.error().message));
    auto pnl_updates = client->subscribe_pnl(account, "");
    if (!pnl_updates)
        return std::unexpected(BrokerError::config("Failed to start P&L stream: " + pnl_updates.error().message));

    // The same flag goes to the broker and to every stream worker, whose should_stop reads it.
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto broker = std::make_shared<IbkrBroker>(shutdown, std::move(client), account, timings);
    EventStreamStarter starter = make_ibkr_event_stream_starter(
        IbkrStreamStarter{std::move(*order_updates), std::move(*pnl_updates), account, broker, std::move(shutdown)});
    return BrokerConnection{std::move(state), std::move(broker), std::move(starter)};
}

}  // namespace tolvane::ibkr
