#pragma once
// Starts tests/fakes/tws_gateway.py on 127.0.0.1 with a scenario and an
// optional script of overrides, and reads its log.

#include "fakes/fake_server_process.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace tolvane::testing {

class TwsGatewayProcess {
public:
    explicit TwsGatewayProcess(const std::string& scenario = "happy", const nlohmann::json& script = nullptr)
        : process_("tws_gateway.py", "tws_gateway", [&](const FakeServerProcess& p) {
              std::vector<std::string> args{"--port", "0", "--log", p.log_path(), "--scenario", scenario};
              if (!script.is_null()) {
                  const std::string script_path = p.dir() + "/script.json";
                  std::ofstream(script_path) << script.dump();
                  args.insert(args.end(), {"--script", script_path});
              }
              return args;
          }) {}

    std::string address() const { return "127.0.0.1:" + std::to_string(process_.port()); }

    std::vector<nlohmann::json> events() const { return process_.events(); }

    // The requests of one name ("cancel_pnl", "place_order", ...) logged so far.
    std::vector<nlohmann::json> requests(const std::string& name) const {
        std::vector<nlohmann::json> found;
        for (auto& event : events())
            if (event.value("event", "") == "request" && event.value("name", "") == name) found.push_back(event);
        return found;
    }

    // Waits until at least `count` requests of that name are logged.
    std::vector<nlohmann::json> wait_for_requests(const std::string& name, std::size_t count = 1,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        process_.wait_until([&](const std::vector<nlohmann::json>&) { return requests(name).size() >= count; },
                            timeout);
        return requests(name);
    }

private:
    FakeServerProcess process_;
};

}  // namespace tolvane::testing
