#pragma once
// Starts tests/fakes/tws_gateway.py on 127.0.0.1 with a scenario and an
// optional script of overrides, and reads its log.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::testing {

class TwsGatewayProcess {
public:
    explicit TwsGatewayProcess(const std::string& scenario = "happy", const nlohmann::json& script = nullptr) {
        char dir_template[] = "/tmp/tws_gateway_XXXXXX";
        dir_ = ::mkdtemp(dir_template);
        log_path_ = dir_ + "/log.jsonl";
        const std::string gateway = std::string(TOLVANE_SOURCE_DIR) + "/tests/fakes/tws_gateway.py";
        std::vector<std::string> args{"/usr/bin/python3", gateway, "--port", "0", "--log", log_path_, "--scenario",
                                      scenario};
        if (!script.is_null()) {
            const std::string script_path = dir_ + "/script.json";
            std::ofstream(script_path) << script.dump();
            args.insert(args.end(), {"--script", script_path});
        }

        int out[2];
        if (::pipe(out) != 0) return;
        std::vector<char*> argv;  // built before fork: the child may only exec
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(argv[0], argv.data());
            std::_Exit(127);
        }
        ::close(out[1]);
        std::string line;
        pollfd fd{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&fd, 1, 10000) > 0) {
            char buffer[64];
            const auto n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        if (line.starts_with("PORT ")) port_ = std::atoi(line.c_str() + 5);
        if (port_ == 0) ADD_FAILURE() << "tws_gateway.py did not start: " << line;
    }

    ~TwsGatewayProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    TwsGatewayProcess(const TwsGatewayProcess&) = delete;
    TwsGatewayProcess& operator=(const TwsGatewayProcess&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> result;
        std::ifstream in(log_path_);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) result.push_back(nlohmann::json::parse(line, nullptr, false));
        return result;
    }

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
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto found = requests(name);
            if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::string dir_;
    std::string log_path_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tolvane::testing
