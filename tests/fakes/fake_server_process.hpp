#pragma once
// One simulated server from tests/fakes/ run as a child process: it prints
// "PORT n" once it listens and writes its events to a JSON-lines log in a
// private temporary folder.

#include "support/timing.hpp"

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

class FakeServerProcess {
public:
    // `name` is the script in tests/fakes/; `args` come after it. The folder
    // (dir()) and the log path (log_path()) exist before `make_args` runs.
    FakeServerProcess(const std::string& name, const std::string& dir_prefix,
                      const std::function<std::vector<std::string>(const FakeServerProcess&)>& make_args) {
        std::string dir_template = "/tmp/" + dir_prefix + "_XXXXXX";
        dir_ = ::mkdtemp(dir_template.data());
        log_path_ = dir_ + "/log.jsonl";
        std::ofstream(log_path_).flush();
        std::vector<std::string> args{"/usr/bin/python3", std::string(TOLVANE_SOURCE_DIR) + "/tests/fakes/" + name};
        for (auto& arg : make_args(*this)) args.push_back(std::move(arg));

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
        if (port_ == 0) ADD_FAILURE() << name << " did not start: " << line;
    }

    ~FakeServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    FakeServerProcess(const FakeServerProcess&) = delete;
    FakeServerProcess& operator=(const FakeServerProcess&) = delete;

    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    const std::string& log_path() const { return log_path_; }

    // Every event logged so far; a line that is not JSON reads as a discarded value.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> result;
        std::ifstream in(log_path_);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) result.push_back(nlohmann::json::parse(line, nullptr, false));
        return result;
    }

    // Polls `done` over the events until it holds or `timeout` passes; gives the events seen last.
    std::vector<nlohmann::json> wait_until(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                                           std::chrono::milliseconds timeout) const {
        std::vector<nlohmann::json> seen;
        tolvane::testing::wait_until(
            [&] {
                seen = events();
                return done(seen);
            },
            timeout);
        return seen;
    }

private:
    std::string dir_;
    std::string log_path_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tolvane::testing
