/*
 * Connects to a DXtrade server. It reads the username and password from the credential store,
 * fetches a CSRF token, logs in over HTTP, opens the WebSocket stream and then finishes the
 * connect. finish_connect picks the target account, the configured one or else the current one. It
 * switches to that account and drains the stream, opening a fresh stream when the account changes.
 * It then checks stream gaps, the live-account guard and the default stock route before packing
 * the state, a DxTradeBroker and the socket into a BrokerConnection. The session's cookie jar and
 * CSRF token travel through every step and end up in the broker fields.
 */
#include "dxtrade/dxtrade_connect.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "dxtrade/default_route.hpp"
#include "dxtrade/rest/auth.hpp"
#include "dxtrade/rest/headers.hpp"
#include "dxtrade/rest/rest_broker.hpp"
#include "dxtrade/stream/frames.hpp"
#include "dxtrade/stream/read_loop.hpp"
#include "dxtrade/stream/settings.hpp"
#include "dxtrade/transport_errors.hpp"
#include "text/debug_text.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace tolvane::dxtrade {
namespace {

using Clock = std::chrono::steady_clock;

bool debug() { return debug_enabled(DebugArea::Dxtrade); }

std::string short_locate_counts(const BrokerState& state) {
    return std::to_string(state.short_locate_destinations.size()) + " destinations, " +
           std::to_string(state.short_locate_requests.size()) + " requests";
}

// The account the session works with: the configured one, else the state's current one.
std::optional<std::string> configured_or_current(const LoggedInSession& session, const BrokerState& state) {
    // The configured account wins even when the stream names a different current one.
    return session.configured_account ? session.configured_account : state.current_account_id();
}

std::optional<std::string> stock_route(const BrokerState& state, const std::string& account) {
    // default_routes maps an account id to routes by asset type; only the "STOCK" entry is read.
    const auto routes = state.default_routes.find(account);
    if (routes == state.default_routes.end()) return std::nullopt;
    const auto route = routes->second.find("STOCK");
    if (route == routes->second.end()) return std::nullopt;
    return route->second;
}

// The switch to `target` needs a stream of its own unless it is the current account.
bool needs_new_stream(const BrokerState& state, const std::string& target) {
    const std::optional<std::string> current = state.current_account_id();
    // Having no current account counts as needing a new stream. For example, with current "A",
    // target "A" keeps the stream and target "B" needs a new one.
    return !current || *current != target;
}

// Only the stream whose state becomes the snapshot has to have synchronised soundly.
Result<void> usable_snapshot(const WsConnection& stream) {
    // Returns the stream's synchronisation fault without clearing it.
    if (stream.sync_fault) return std::unexpected(*stream.sync_fault);
    return {};
}

// Applies what the stream sends while the server settles after the switch. A
// message refused for its size fails the connect: the snapshot would lack it.
// So does a stream that broke off, or ended inside an envelope, when its state
// stays the snapshot; a close message just ends the drain.
Result<void> drain(WsConnection& stream, bool stays_snapshot, const Timings& timings) {
    // The pause comes before any read, giving the server time to act on the switch.
    std::this_thread::sleep_for(timings.switch_pause);
    // Short reads keep each wait well within the drain deadline. The sync read timeout is restored
    // only when the drain succeeds.
    set_ws_read_timeout(*stream.socket, timings.drain_read_timeout);
    const auto deadline = Clock::now() + timings.drain_duration;
    FrameJoiner joiner;
    const ReadStop stop = read_stream(*stream.socket, {
        .may_read = [deadline] { return Clock::now() < deadline; },
        .on_frame = [&](WsFrame frame) {
            stream.gaps.note(frame);
            // Each frame's gaps are noted before its messages are applied, and every message
            // updates the stream's state in arrival order.
            for (auto& message : frame.messages) apply_ws_message(stream.state, std::move(message));
            return true;
        },
        .on_timeout = {},
        .joiner = &joiner,
    });
    report_stream_end("Drain after the account switch", stop);
    // A lost message fails the drain whether or not the stream stays. The other end conditions
    // matter only when this stream's state becomes the snapshot.
    if (lost_a_message(stop)) return std::unexpected(ws_error(*stop.error));
    if (stays_snapshot) {
        if (stop.end == ReadEnd::Failed && stop.error) return std::unexpected(ws_error(*stop.error));
        // A joiner still holding part of an envelope means a message was cut off when the drain
        // ended.
        if (joiner.holding()) return std::unexpected(cut_off_envelope());
    }
    set_ws_read_timeout(*stream.socket, timings.sync_read_timeout);
    return {};
}

// Switches to the target, drains, and reopens the stream when the account changed.
Result<void> switch_to_target(LoggedInSession& session, WsConnection& stream, const std::string& target,
                              const StreamOpener& reopen, const Timings& timings) {
    const std::optional<std::string> current = stream.state.current_account_id();
    const bool needs_new_ws = needs_new_stream(stream.state, target);
    diagnostic_line("[connect] Account switch: target=" + target + ", current=" + debug_optional_text(current) +
               ", needs_new_ws=" + (needs_new_ws ? "true" : "false"));
    diagnostic_line("[connect] Pre-drain short locate: " + short_locate_counts(stream.state));

    // The switch is a REST call that carries the session's cookies and CSRF token. If it fails, no
    // drain happens.
    if (auto switched = switch_account(*session.agent, session.base_url, session.csrf_token, target, session.jar);
        !switched)
        return switched;

    // stays_snapshot is true only when the stream is kept, so a stream about to be replaced may
    // end badly without failing the connect.
    if (auto drained = drain(stream, !needs_new_ws, timings); !drained) return drained;
    diagnostic_line("[connect] Post-drain short locate: " + short_locate_counts(stream.state));

    if (needs_new_ws) {
        // Copies are taken before the old stream closes, to refill the new state below if its
        // lists arrive empty.
        auto saved_destinations = stream.state.short_locate_destinations;
        auto saved_requests = stream.state.short_locate_requests;
        diagnostic_line("[connect] Saved " + std::to_string(saved_destinations.size()) + " destinations and " +
                   std::to_string(saved_requests.size()) + " locates before new WS");
        // The old stream is closed before the new one opens.
        stream.socket->send_close_without_status();
        auto fresh = reopen(session.base_url, cookie_header(session.jar));
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        // The new stream's synchronisation must be sound because its state becomes the snapshot.
        // If it is not, the connect fails with the old stream already closed.
        if (auto usable = usable_snapshot(*fresh); !usable) return usable;
        stream = std::move(*fresh);
        diagnostic_line("[connect] New WS handshake: " + short_locate_counts(stream.state));
        // A saved list is used only when the new stream's list is empty. A non-empty new list is
        // kept whole, never merged entry by entry.
        if (stream.state.short_locate_destinations.empty() && !saved_destinations.empty()) {
            if (debug())
                diagnostic_line("[connect] Merging " + std::to_string(saved_destinations.size()) +
                           " saved short locate destinations from pre-switch WS");
            stream.state.short_locate_destinations = std::move(saved_destinations);
        }
        if (stream.state.short_locate_requests.empty() && !saved_requests.empty()) {
            if (debug())
                diagnostic_line("[connect] Merging " + std::to_string(saved_requests.size()) +
                           " saved short locate requests from pre-switch WS");
            stream.state.short_locate_requests = std::move(saved_requests);
        }
    }
    diagnostic_line("[connect] Final short locate: " + short_locate_counts(stream.state));
    return {};
}

Result<void> live_account_guard(const BrokerState& state) {
    // Having no current account fails with the id "unknown" and no paper flag.
    if (!state.current_account) return std::unexpected(BrokerError::live_account_guard("unknown", std::nullopt));
    // Only an explicit paper == true passes; an absent paper flag is treated like a live account.
    if (state.current_account->paper == true) return {};
    return std::unexpected(BrokerError::live_account_guard(state.current_account->id, state.current_account->paper));
}

// Makes sure the account has a default STOCK route, over the stream or else REST.
void write_default_route(const LoggedInSession& session, WsConnection& stream, const std::string& target,
                         std::optional<std::string>& default_stock_route, const Timings& timings) {
    // Reuses the target's route from default_routes if there is one, and otherwise writes "SMART".
    const std::string route = stock_route(stream.state, target).value_or("SMART");
    const std::string key = default_stock_route_key(target);
    if (debug()) diagnostic_line("[connect] USER_SETTINGS missing STOCK route \u2014 setting " + key + "=" + route);
    const SettingsMap settings{{key, route}};
    // The WebSocket write is tried first. The REST PUT runs only when that write fails.
    if (auto sent = send_user_settings(*stream.socket, settings)) {
        if (debug()) diagnostic_line("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route");
        std::this_thread::sleep_for(timings.after_settings_write);
    } else {
        if (debug()) diagnostic_line("[connect] WS settings write failed: " + sent.error().display() + " \u2014 trying REST fallback");
        platform::HttpRequest request{platform::HttpMethod::Put,
                                      session.base_url + "/api/users/settings",
                                      {{"Content-Type", std::string(json_content_type)},
                                       {"X-CSRF-Token", session.csrf_token},
                                       {"Cookie", cookie_header(session.jar)}},
                                      user_settings_rest_body(settings),
                                      false};
        auto reply = session.agent->send(request);
        if (reply) {
            if (debug()) diagnostic_line("[connect] userSettings REST response: " + reply->text().value_or(std::string{}));
        } else {
            // A REST failure is only logged as a warning, and the connect goes on without the
            // route stored.
            diagnostic_line("[connect] WARNING: Could not set default stock route via REST: " + reply.error().display());
        }
    }
    // Fills default_stock_route with the written route only when none was known, so a route found
    // earlier is kept.
    if (!default_stock_route) default_stock_route = route;
}

}  // namespace

std::string trim_base_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url);
}

Result<BrokerConnection> finish_connect(LoggedInSession session, WsConnection stream, const StreamOpener& reopen,
                                        const Timings& timings) {
    const std::optional<std::string> target = configured_or_current(session, stream.state);
    // Failed before the switch when this stream stays: the switch changes the server's
    // selection for a run that cannot report.
    if (!target || !needs_new_stream(stream.state, *target)) {
        if (auto usable = usable_snapshot(stream); !usable) return std::unexpected(std::move(usable.error()));
    }

    if (target) {
        if (auto switched = switch_to_target(session, stream, *target, reopen, timings); !switched)
            return std::unexpected(std::move(switched.error()));
    }
    // Gaps are checked after the switch, against the account in use at that point.
    if (auto gap = stream.gaps.fault(configured_or_current(session, stream.state))) return std::unexpected(std::move(*gap));

    // When the configuration allows live accounts, the paper-only guard is skipped.
    if (!session.allow_live) {
        if (auto guard = live_account_guard(stream.state); !guard) return std::unexpected(std::move(guard.error()));
    }

    std::optional<std::string> default_stock_route;
    // The route value comes from default_routes, while the check on the next line looks for the
    // key in user_settings. These are separate sources and can disagree.
    if (const auto current = stream.state.current_account_id()) default_stock_route = stock_route(stream.state, *current);
    const bool user_has_stock_route = has_default_stock_route(stream.state);
    if (debug())
        diagnostic_line("[connect] default_stock_route=" + debug_optional_text(default_stock_route) +
                   " user_has_stock_route=" + (user_has_stock_route ? "true" : "false"));

    // The route is written only when there is a target and the user settings lack its key; without
    // a target nothing is written.
    if (target && !user_has_stock_route) write_default_route(session, stream, *target, default_stock_route, timings);

    DxTradeBrokerFields fields;
    fields.base_url = session.base_url;
    fields.csrf_token = std::move(session.csrf_token);
    fields.tracking_id = stream.tracking_id;
    fields.default_stock_route = std::move(default_stock_route);
    fields.agent = std::move(session.agent);
    fields.cookies = std::move(session.jar);
    // Asked again: what the stream sent since the switch may name another current account.
    fields.account_id = configured_or_current(session, stream.state);
    fields.allow_live = session.allow_live;

    // The stream's state moves into the connection as the snapshot, and its socket moves into the
    // event-stream starter, which is built with the same timings.
    BrokerConnection connection{std::move(stream.state), std::make_shared<DxTradeBroker>(std::move(fields)),
                                make_dx_event_stream_starter(std::move(stream.socket), timings)};
    return connection;
}

Result<BrokerConnection> dxtrade_connect(const Config& config, CredentialStore& store, const Timings& timings) {
    platform::HttpAgentOptions options;
    options.user_agent = std::string(user_agent);
    options.exchange_limit = timings.http_exchange_limit;
    LoggedInSession session;
    session.agent = platform::make_http_agent(options);
    session.base_url = trim_base_url(config.broker.base_url);
    session.configured_account = config.account.id;
    session.allow_live = config.account.allow_live;

    // Both credentials must load before any network request is made.
    auto username = store.get_password("username");
    if (!username) return std::unexpected(BrokerError::config("Failed to load username from keyring: " + username.error()));
    auto password = store.get_password("password");
    if (!password) return std::unexpected(BrokerError::config("Failed to load password from keyring: " + password.error()));

    auto csrf = fetch_csrf_token(*session.agent, session.base_url, session.jar);
    if (!csrf) return std::unexpected(std::move(csrf.error()));
    session.csrf_token = std::move(*csrf);

    auto login = post_login(*session.agent, session.base_url, *username, *password, session.jar);
    // The credentials are needed for nothing else.
    std::fill(password->begin(), password->end(), '\0');
    password->clear();
    if (!login) return std::unexpected(std::move(login.error()));

    // The cookie header is built from what the CSRF fetch and the login stored in the jar.
    auto stream = connect_ws(session.base_url, cookie_header(session.jar), timings);
    if (!stream) return std::unexpected(std::move(stream.error()));

    // Captures timings by reference. The opener is used only inside the finish_connect call below,
    // while timings is still alive.
    const StreamOpener reopen = [&timings](std::string_view base_url, std::string_view cookie) {
        return connect_ws(base_url, cookie, timings);
    };
    return finish_connect(std::move(session), std::move(*stream), reopen, timings);
}

}  // namespace tolvane::dxtrade
