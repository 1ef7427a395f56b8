#pragma once
// BrokerError, the one error type of the core.
// Every fallible operation returns std::expected<T, BrokerError>. Core never
// ends the process; the command line decides how a run ends.

#include <expected>
#include <optional>
#include <string>

namespace tolvane {

class BrokerError {
public:
    // Declaration order is part of the contract (variant numbers 0..6); Internal
    // comes after them and is never one of a broker's errors.
    enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard, Internal };

    static BrokerError config(std::string text) { return {Kind::Config, std::move(text)}; }
    static BrokerError login(std::string text) { return {Kind::Login, std::move(text)}; }
    static BrokerError http(std::string text) { return {Kind::Http, std::move(text)}; }
    static BrokerError websocket(std::string text) { return {Kind::WebSocket, std::move(text)}; }
    // `text` is the JSON reader's own message.
    static BrokerError json(std::string text) { return {Kind::Json, std::move(text)}; }
    // `text` is the I/O error's text: the operating system's or a library's message.
    static BrokerError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static BrokerError live_account_guard(std::string account, std::optional<bool> paper_money);
    // An internal failure: the process cannot go on ("failed to spawn thread",
    // "secure random source unavailable"), whatever the server or the input.
    // Return it like any other error, from the caller's thread; the command line
    // prints `text` alone as one line and ends the run with status 101.
    static BrokerError internal(std::string text) { return {Kind::Internal, std::move(text)}; }

    Kind kind() const { return kind_; }
    bool is_internal() const { return kind_ == Kind::Internal; }
    // The payload text (variants 0..5, Internal) or the account (LiveAccountGuard).
    const std::string& text() const { return text_; }
    std::optional<bool> paper_money() const { return paper_money_; }

    // The display text, e.g. "config error: {}"; an internal failure's text alone.
    std::string display() const;

private:
    BrokerError(Kind kind, std::string text, std::optional<bool> paper = std::nullopt)
        : kind_(kind), text_(std::move(text)), paper_money_(paper) {}

    Kind kind_;
    std::string text_;
    std::optional<bool> paper_money_;
};

template <class T>
using Result = std::expected<T, BrokerError>;

// Debug form of an optional flag: None, Some(true), Some(false).
std::string debug_optional_bool(std::optional<bool> value);

}  // namespace tolvane
