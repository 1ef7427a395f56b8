/*
 * Checks that diagnostic_line hands each line to the sink whole, with a newline added and any
 * embedded NUL bytes kept.
 */
#include "domain/diagnostics.hpp"

#include "core/diagnostics_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

TEST(Diagnostics, LinesFromManyThreadsArriveWhole) {
    testing::CapturedDiagnostics captured;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each line is "[tN] " (5 bytes) plus 64 copies of the thread's letter, 69 bytes in
            // all. Any other length means two threads' lines were mixed.
            for (int i = 0; i < 200; ++i) diagnostic_line("[t" + std::to_string(t) + "] " + std::string(64, 'a' + t));
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string text = captured.text();
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        ASSERT_EQ(line.size(), 69u) << line;
        // line[2] is the thread digit, so the 64 letters after the prefix must all be that
        // thread's letter.
        EXPECT_EQ(line.substr(5), std::string(64, line[2] - '0' + 'a'));
        ++lines;
        start = end + 1;
    }
    // 4 threads times 200 lines.
    EXPECT_EQ(lines, 800u);
}

TEST(Diagnostics, KeepsEmbeddedNulBytes) {
    testing::CapturedDiagnostics captured;
    diagnostic_line(std::string_view("a\0b", 3));
    EXPECT_EQ(captured.text(), std::string("a\0b\n", 4));
}

}  // namespace
}  // namespace tolvane
