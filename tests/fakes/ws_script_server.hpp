#pragma once
// Starts tests/fakes/ws_script_server.py on 127.0.0.1 and reads its event log.

#include "fakes/fake_server_process.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::testing {

class WsScriptServer {
public:
    // `script` is the JSON list of steps; `tls` gives a certificate and key file.
    explicit WsScriptServer(const nlohmann::json& script, const std::vector<std::string>& tls = {})
        : process_("ws_script_server.py", "ws_script", [&](const FakeServerProcess& p) {
              std::vector<std::string> args{p.log_path(), script.dump()};
              args.insert(args.end(), tls.begin(), tls.end());
              return args;
          }) {}

    int port() const { return process_.port(); }
    const std::string& dir() const { return process_.dir(); }
    std::string url(const std::string& scheme = "ws", const std::string& path = "/stream") const {
        return scheme + "://127.0.0.1:" + std::to_string(port()) + path;
    }

    std::vector<nlohmann::json> events() const { return process_.events(); }

    // Waits until an event satisfies `match`; gives the events seen by then.
    std::vector<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        return process_.wait_until(
            [&](const std::vector<nlohmann::json>& all) {
                for (const auto& event : all)
                    if (match(event)) return true;
                return false;
            },
            timeout);
    }

    std::vector<nlohmann::json> wait_for_event(const std::string& name) const {
        return wait_for([&](const nlohmann::json& event) { return event.value("event", "") == name; });
    }

private:
    FakeServerProcess process_;
};

}  // namespace tolvane::testing
