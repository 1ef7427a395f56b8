#pragma once
// Starts tests/fakes/ws_script_server.py on 127.0.0.1 and reads its event log.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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

class WsScriptServer {
public:
    // `script` is the JSON list of steps; `tls` gives a certificate and key file.
    explicit WsScriptServer(const nlohmann::json& script, const std::vector<std::string>& tls = {}) {
        char dir_template[] = "/tmp/ws_script_XXXXXX";
        dir_ = ::mkdtemp(dir_template);
        log_path_ = dir_ + "/log.jsonl";
        std::ofstream(log_path_).flush();

        int out[2];
        if (::pipe(out) != 0) return;
        const std::string server = std::string(TOLVANE_SOURCE_DIR) + "/tests/fakes/ws_script_server.py";
        const std::string script_text = script.dump();
        std::vector<std::string> args{"/usr/bin/python3", server, log_path_, script_text};
        args.insert(args.end(), tls.begin(), tls.end());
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
        if (port_ == 0) ADD_FAILURE() << "ws_script_server.py did not start: " << line;
    }

    ~WsScriptServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    WsScriptServer(const WsScriptServer&) = delete;
    WsScriptServer& operator=(const WsScriptServer&) = delete;

    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    std::string url(const std::string& scheme = "ws", const std::string& path = "/stream") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> result;
        std::ifstream in(log_path_);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) result.push_back(nlohmann::json::parse(line));
        return result;
    }

    // Waits until an event satisfies `match`; gives the events seen by then.
    std::vector<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto all = events();
            for (const auto& event : all)
                if (match(event)) return all;
            if (std::chrono::steady_clock::now() >= deadline) return all;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<nlohmann::json> wait_for_event(const std::string& name) const {
        return wait_for([&](const nlohmann::json& event) { return event.value("event", "") == name; });
    }

private:
    std::string dir_;
    std::string log_path_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tolvane::testing
