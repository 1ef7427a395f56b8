// Process set-up of the libFuzzer binaries; the unit tests keep their own.
#include "fuzz_target.hpp"

#include "domain/diagnostics.hpp"

#include <cstdlib>

namespace tolvane::fuzz {

void prepare_fuzz_process() {
    ::setenv("TOLVANE_DEBUG", "1", 1);
    set_diagnostic_sink([](std::string_view) {});
}

}  // namespace tolvane::fuzz
