// Every fuzz target, built here with the project's own compiler, runs over its
// seeds and the inputs that once broke it: each must end normally.
#include "fuzz_target.hpp"

#include "core/diagnostics_capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps every byte of a fuzz input unchanged.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FuzzReplay, EveryTargetRunsItsSeedsAndRegressions) {
    const fs::path root = fs::path(TOLVANE_SOURCE_DIR) / "fuzz";
    const auto& targets = tolvane::fuzz::registered_targets();
    // Every corpus folder must name a registered target; otherwise its seeds would never run.
    for (const auto& entry : fs::directory_iterator(root / "corpus"))
        EXPECT_TRUE(targets.contains(entry.path().filename().string())) << "seeds without a target: " << entry.path();

    for (const auto& [name, run] : targets) {
        std::size_t inputs = 0;
        // A target may lack either folder, but at least one input across both must exist.
        for (const char* folder : {"corpus", "regressions"}) {
            const fs::path dir = root / folder / name;
            if (!fs::is_directory(dir)) continue;
            for (const auto& file : fs::directory_iterator(dir)) {
                SCOPED_TRACE(file.path().string());
                tolvane::testing::CapturedDiagnostics quiet;
                // A crash or abort here ends the whole test binary, so finishing normally is the
                // pass condition for each input.
                run(file_bytes(file.path()));
                ++inputs;
            }
        }
        EXPECT_GT(inputs, 0u) << name << " has no seeds";
    }
}
