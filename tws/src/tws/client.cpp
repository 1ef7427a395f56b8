// The client's operations: the handshake that makes a connection, and one
// method a request, each opening the route its answer will take.

#include "tws/client.hpp"

#include "text/debug_text.hpp"
#include "tws/client_core.hpp"

namespace tws {

using detail::FrameSource;
using detail::notice_text;
using detail::Socket;

namespace {

// Takes one to five ASCII digits with no sign or spaces, so the value is at most 99999. For
// example "176" gives 176 and "0176" also gives 176, while "" and "123456" give nothing. Zero is
// refused because connect uses 0 to mean that no version has arrived yet.
std::optional<int> server_version_of(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

// The gateway's fields, quoted as debug texts are, the first 120 bytes of them.
std::string quoted_fields(const std::vector<std::string_view>& fields) {
    // The 120-byte budget is shared by all fields through append_debug_quoted. Once it reaches
    // zero, the remaining fields become a single "...".
    std::size_t budget = 120;
    std::string out = "[";
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) out += ", ";
        if (budget == 0) {
            out += "...";
            break;
        }
        tolvane::append_debug_quoted(out, fields[k], budget);
    }
    return out + "]";
}

// For example ("positions", 67, 66) gives "positions need server version 67 or later (the gateway
// speaks 66)".
std::string version_refusal(std::string_view what, int needed, int actual) {
    return std::string(what) + " need server version " + std::to_string(needed) +
           " or later (the gateway speaks " + std::to_string(actual) + ")";
}

}  // namespace

Result<std::shared_ptr<Client>> Client::connect(std::string_view address, std::int32_t client_id,
                                                ConnectOptions options) {
    // One deadline covers the socket connect and every frame read until the gateway is ready, so
    // slow steps add up against handshake_timeout instead of each getting its own bound.
    const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
    const auto timed_out = [&] {
        return Error{"the handshake with the gateway timed out after " +
                     std::to_string(options.handshake_timeout.count()) + " ms"};
    };

    auto socket = Socket::connect(address, deadline, options.reply_timeout);
    if (!socket) return std::unexpected(socket.error());
    if (auto sent = (*socket)->send_all(encode::handshake()); !sent) return std::unexpected(sent.error());

    // This same FrameSource is later handed to the Core, so reading after the handshake continues
    // from where the handshake stopped.
    FrameSource source(**socket);
    int server_version = 0;
    while (server_version == 0) {
        auto frame = source.next(deadline);
        if (!frame)
            return std::unexpected(frame.error().timed_out ? timed_out()
                                                           : Error{frame.error().message + " during the handshake"});
        std::vector<std::string_view> fields;
        split_fields(*frame, fields);
        // Some gateways send other messages before the version answer; those
        // carry an id, a version and at least two fields more.
        if (fields.size() >= 4) continue;
        // Only a frame of exactly two fields, the version and the connection time, can answer. A
        // frame of one or three fields ends the handshake with the error below.
        const auto version = fields.size() == 2 ? server_version_of(fields[0]) : std::nullopt;
        if (!version)
            return std::unexpected(Error{"the gateway answered the version exchange with " +
                                         quoted_fields(fields) +
                                         " instead of a server version and a connection time"});
        server_version = *version;
    }

    // START_API goes out only after a valid version is known, and it is encoded for that version.
    if (auto sent = (*socket)->send_all(*encode::start_api(server_version, client_id)); !sent)
        return std::unexpected(sent.error());

    std::optional<std::int32_t> next_id;
    std::optional<std::vector<std::string>> accounts;
    std::string last_notice;
    // The next valid id and the accounts may arrive in either order. The loop waits for both and
    // keeps the latest notice, so that a failing read can quote it.
    while (!next_id || !accounts) {
        auto frame = source.next(deadline);
        if (!frame) {
            if (frame.error().timed_out) return std::unexpected(timed_out());
            std::string text = frame.error().message + " during the handshake";
            if (!last_notice.empty()) text += " (the gateway's last notice: " + last_notice + ")";
            return std::unexpected(Error{std::move(text)});
        }
        auto message = decode_message(*frame, server_version);
        if (!message) {
            // A decode failure ends the handshake only when it hits one of the two messages being
            // waited for. Any other undecodable message is skipped.
            if (message.error().message_id == in::kNextValidId || message.error().message_id == in::kManagedAccounts)
                return std::unexpected(Error{"could not decode the gateway's start-up " + message.error().text});
            continue;
        }
        if (auto* id = std::get_if<NextValidId>(&*message)) next_id = id->order_id;
        if (auto* list = std::get_if<ManagedAccounts>(&*message)) accounts = std::move(list->accounts);
        if (auto* notice = std::get_if<Notice>(&*message)) last_notice = notice_text(*notice);
    }

    // The socket and the frame source move into the Core, which runs the connection from here on
    // and starts with the next valid id.
    auto core = std::make_shared<detail::Core>(std::move(*socket), std::move(source), server_version, options);
    core->start(*next_id);
    // The constructor is private, so std::make_shared cannot call it and plain new is used.
    return std::shared_ptr<Client>(new Client(std::move(core)));
}

Client::~Client() {
    // By the header's contract, stopping ends every stream so that blocked receivers return.
    core_->stop();
}

int Client::server_version() const {
    return core_->server_version();
}

std::optional<std::string> Client::connection_lost() const {
    return core_->gateway_loss();
}

Result<std::vector<std::string>> Client::managed_accounts() {
    // The queue is registered in account_waiters_ and waited on with no limit of its own. It ends
    // by itself on the reply time-out or when the connection is lost.
    auto queue = core_->open<std::vector<std::string>>(
        detail::Wait::Reply, encode::managed_accounts(), std::nullopt,
        [&](const auto& q) { core_->account_waiters_.push_back(q); });
    if (!queue) return std::unexpected(queue.error());
    if (auto entry = (*queue)->wait(std::nullopt)) {
        if (!*entry) return std::unexpected(entry->error());
        return std::move(**entry);
    }
    // The queue is removed before its end is judged, so the core no longer routes messages to it.
    core_->remove(queue->get());
    // Silence is no answer, which lists no account; a lost connection is an error.
    if ((*queue)->went_silent()) return std::vector<std::string>();
    return std::unexpected((*queue)->end_reason());
}

Result<Stream<PositionItem>> Client::request_positions(std::string_view account) {
    const int v = core_->server_version();
    // The version is checked before anything is sent, so an old gateway never sees the request.
    if (v < version::kPositions) return std::unexpected(Error{version_refusal("positions", version::kPositions, v)});
    detail::Queue<PositionItem>::Counts counts;
    if (!account.empty()) {
        // With an account, a row of another account returns false and does not count, while
        // non-row items always count. For example, with account "A" a row for "B" does not count
        // but the end marker does. Without an account, counts stays empty.
        counts = [account = std::string(account)](const PositionItem& item) {
            const auto* row = std::get_if<PositionRow>(&item);
            return !row || row->account == account;
        };
    }
    auto queue = core_->open<PositionItem>(
        detail::Wait::Snapshot, encode::positions(), encode::cancel_positions(),
        [&](const auto& q) { core_->positions_.push_back(q); }, &core_->positions_gate_, std::move(counts));
    if (!queue) return std::unexpected(queue.error());
    return Stream<PositionItem>(std::move(*queue));
}

Result<Stream<OpenOrderItem>> Client::request_all_open_orders() {
    // A notice is about an order or the connection, never this answer.
    auto counts = [](const OpenOrderItem& item) { return !std::holds_alternative<Notice>(item); };
    auto queue = core_->open<OpenOrderItem>(
        detail::Wait::Snapshot, encode::all_open_orders(), std::nullopt,
        [&](const auto& q) { core_->open_orders_.push_back(q); }, &core_->open_orders_gate_, counts);
    if (!queue) return std::unexpected(queue.error());
    return Stream<OpenOrderItem>(std::move(*queue));
}

Result<Stream<AccountSummaryItem>> Client::request_account_summary(std::string_view group, std::string_view tags,
                                                                   std::string_view account) {
    const int v = core_->server_version();
    if (v < version::kPositions)
        return std::unexpected(Error{version_refusal("account summaries", version::kPositions, v)});
    detail::Queue<AccountSummaryItem>::Counts counts;
    if (!account.empty()) {
        counts = [account = std::string(account)](const AccountSummaryItem& item) {
            const auto* row = std::get_if<AccountSummaryRow>(&item);
            return !row || row->account == account;
        };
    }
    // The same fresh id is used for the request, its cancel and its key in summaries_. The id
    // keeps answers apart, so no gate is passed.
    const std::int32_t req_id = core_->next_request_id();
    auto queue = core_->open<AccountSummaryItem>(detail::Wait::Snapshot, encode::account_summary(req_id, group, tags),
                                                 encode::cancel_account_summary(req_id),
                                                 [&](const auto& q) { core_->summaries_[req_id] = q; }, nullptr,
                                                 std::move(counts));
    if (!queue) return std::unexpected(queue.error());
    return Stream<AccountSummaryItem>(std::move(*queue));
}

Result<Stream<PnlUpdate>> Client::subscribe_pnl(std::string_view account, std::string_view model_code) {
    const int v = core_->server_version();
    if (v < version::kPnl) return std::unexpected(Error{version_refusal("P&L subscriptions", version::kPnl, v)});
    const std::int32_t req_id = core_->next_request_id();
    // Wait::Forever means no reply time-out, so the stream lasts as long as the connection.
    auto queue = core_->open<PnlUpdate>(detail::Wait::Forever, encode::pnl(req_id, account, model_code), encode::cancel_pnl(req_id),
                                        [&](const auto& q) { core_->pnls_[req_id] = q; });
    if (!queue) return std::unexpected(queue.error());
    return Stream<PnlUpdate>(std::move(*queue));
}

Result<Stream<OrderUpdate>> Client::subscribe_order_updates() {
    // Nothing is sent; the queue only receives copies of order messages from the moment it is
    // registered.
    auto queue = core_->open_quiet<OrderUpdate>([&](const auto& q) { core_->order_updates_.push_back(q); });
    if (!queue) return std::unexpected(queue.error());
    return Stream<OrderUpdate>(std::move(*queue));
}

std::int32_t Client::next_order_id() {
    return core_->next_order_id();
}

Result<void> Client::place_order(std::int32_t order_id, const Contract& contract, const Order& order) {
    const int v = core_->server_version();
    // The order is checked against the negotiated version before sending. Only a send failure is
    // reported, because no reply is awaited.
    if (auto refusal = encode::place_order_refusal(v, order)) return std::unexpected(Error{std::move(*refusal)});
    return core_->send(encode::place_order(v, order_id, contract, order));
}

Result<Stream<CancelReply>> Client::cancel_order(std::int32_t order_id, std::string_view manual_cancel_time) {
    const int v = core_->server_version();
    // An old gateway refuses the cancel only when a manual time is given.
    if (v < version::kManualOrderTime && !manual_cancel_time.empty())
        return std::unexpected(Error{version_refusal("manual cancel times", version::kManualOrderTime, v)});
    auto queue = core_->open<CancelReply>(detail::Wait::Reply, encode::cancel_order(v, order_id, manual_cancel_time), std::nullopt,
                                          [&](const auto& q) { core_->cancels_.emplace(order_id, q); });
    if (!queue) return std::unexpected(queue.error());
    return Stream<CancelReply>(std::move(*queue));
}

Result<std::vector<ContractDescription>> Client::matching_symbols(std::string_view pattern) {
    const int v = core_->server_version();
    if (v < version::kMatchingSymbols)
        return std::unexpected(Error{version_refusal("symbol searches", version::kMatchingSymbols, v)});
    const std::int32_t req_id = core_->next_request_id();
    auto queue = core_->open<detail::SymbolsAnswer>(detail::Wait::Reply, encode::matching_symbols(req_id, pattern), std::nullopt,
                                                    [&](const auto& q) { core_->symbols_[req_id] = q; });
    if (!queue) return std::unexpected(queue.error());
    // Only the first entry is awaited, and the queue is removed whatever that entry turns out to
    // be.
    auto entry = (*queue)->wait(std::nullopt);
    core_->remove(queue->get());
    // No reply at all is no answer, not an answer without matches.
    if (!entry) return std::unexpected((*queue)->end_reason());
    if (!*entry) return std::unexpected(entry->error());
    // An error notice in place of the list becomes the error's text.
    if (auto* notice = std::get_if<Notice>(&(*entry)->reply)) return std::unexpected(Error{notice_text(*notice)});
    return std::get<std::vector<ContractDescription>>(std::move((*entry)->reply));
}

Result<std::vector<ContractDetails>> Client::contract_details(const Contract& contract) {
    // There is no version check here; the encoder gets the version and builds the message for it.
    const int v = core_->server_version();
    const std::int32_t req_id = core_->next_request_id();
    auto queue = core_->open<detail::DetailsItem>(detail::Wait::Reply, encode::contract_details(v, req_id, contract), std::nullopt,
                                                  [&](const auto& q) { core_->details_[req_id] = q; });
    if (!queue) return std::unexpected(queue.error());
    std::vector<ContractDetails> list;
    // Details accumulate until an item that is neither details nor a notice, which is the end
    // marker. Every exit removes the queue first, so no later reply is routed to it.
    while (true) {
        auto entry = (*queue)->wait(std::nullopt);
        if (!entry) {
            core_->remove(queue->get());
            // The end reason is kept but prefixed, so callers can tell a cut-off list from an
            // empty one.
            return std::unexpected(Error{"the contract details ended early: " + (*queue)->end_reason().message});
        }
        if (!*entry) {
            core_->remove(queue->get());
            return std::unexpected(entry->error());
        }
        if (auto* details = std::get_if<ContractDetails>(&**entry)) {
            list.push_back(std::move(*details));
        } else if (auto* notice = std::get_if<Notice>(&**entry)) {
            core_->remove(queue->get());
            return std::unexpected(Error{notice_text(*notice)});
        } else {
            core_->remove(queue->get());
            return list;
        }
    }
}

}  // namespace tws
