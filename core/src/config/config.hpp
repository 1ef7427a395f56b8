/*
 * Plain value records for the configuration file. Config nests the broker, account and
 * terminal-interface settings, the hotkey list and an optional theme. Every record compares member
 * by member through defaulted equality.
 */
#pragma once
// The configuration file's records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

enum class BrokerType { dxtrade, ibkr };

struct BrokerConfig {
    BrokerType broker_type = BrokerType::dxtrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    // Credentials as read from the file: load_config clears both and hands them to the credential
    // store, so a loaded Config holds neither.
    std::optional<std::string> username;
    std::optional<std::string> password;
    bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;
    bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;
    bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;
    bool operator==(const HotkeyBinding&) const = default;
};

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    std::vector<HotkeyBinding> hotkeys;
    std::optional<std::string> theme;
    bool operator==(const Config&) const = default;
};

}  // namespace tolvane
