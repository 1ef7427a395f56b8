#pragma once
// A credential store in memory for the configuration tests: it keeps what it is
// given, records the users it was asked to store, and refuses one on demand or
// reports a store as done while keeping something else.

#include "platform/credential_store.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

class MemoryCredentialStore : public CredentialStore {
public:
    std::expected<void, std::string> set_password(std::string_view user, std::string_view password) override {
        calls.emplace_back(user);
        if (refuse == user) return std::unexpected(std::string("refused"));
        if (auto kept = keeps_instead.find(std::string(user)); kept != keeps_instead.end()) {
            if (kept->second) secrets[std::string(user)] = *kept->second;
            return {};
        }
        secrets[std::string(user)] = std::string(password);
        return {};
    }
    std::expected<std::string, std::string> get_password(std::string_view user) override {
        auto it = secrets.find(std::string(user));
        if (it == secrets.end()) return std::unexpected(std::string("missing"));
        return it->second;
    }
    std::map<std::string, std::string> secrets;
    std::vector<std::string> calls;
    std::string refuse;
    // Per user: what a store that reports success keeps, nothing when absent.
    std::map<std::string, std::optional<std::string>> keeps_instead;
};

}  // namespace tolvane::testing
