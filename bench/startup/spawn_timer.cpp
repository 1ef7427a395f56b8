// Times program start-up: runs each case alternately with an empty program,
// `pairs` times, and prints the median wall time of both, their ratio and the
// case's largest resident set.
//
//   spawn_timer PAIRS EMPTY_PROGRAM -- NAME ARG... -- NAME ARG... ...
//
// Every run's standard output and error go to /dev/null; its exit status is
// not judged (a configuration error is one of the cases).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Sample {
    double ms;
    long max_rss_kb;
};

Sample run_once(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::perror(args[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    const double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    return {ms, usage.ru_maxrss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PAIRS EMPTY_PROGRAM -- NAME ARG... [-- NAME ARG...]\n", argv[0]);
        return 2;
    }
    const int pairs = std::atoi(argv[1]);
    const std::vector<std::string> empty{argv[2]};
    std::vector<std::pair<std::string, std::vector<std::string>>> cases;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            if (i + 1 >= argc) break;
            cases.push_back({argv[i + 1], {}});
            ++i;
            continue;
        }
        if (!cases.empty()) cases.back().second.push_back(argv[i]);
    }
    std::printf("%-16s %10s %10s %7s %12s\n", "case", "median ms", "empty ms", "ratio", "peak RSS KB");
    for (const auto& [name, command] : cases) {
        std::vector<double> own, base;
        long peak = 0;
        run_once(command);  // warm the page cache
        run_once(empty);
        for (int i = 0; i < pairs; ++i) {
            const Sample a = run_once(command);
            const Sample b = run_once(empty);
            own.push_back(a.ms);
            base.push_back(b.ms);
            peak = std::max(peak, a.max_rss_kb);
        }
        const double m = median(own), e = median(base);
        std::printf("%-16s %10.2f %10.2f %7.2f %12ld\n", name.c_str(), m, e, m / e, peak);
    }
    return 0;
}
