#pragma once
// One fuzz target per file: TOLVANE_FUZZ_TARGET(name) { ...body on `input`... }
//
// Built with -DTOLVANE_LIBFUZZER the body becomes the libFuzzer entry point
// (fuzz/CMakeLists.txt, scripts/fuzz.sh). Otherwise it registers itself under
// its name, so the unit tests replay the target's seeds and regressions
// through the same body.
//
// A body ends normally for every input; a broken property calls
// fuzz_failure(), which aborts so that libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace tolvane::fuzz {

using Entry = void (*)(std::string_view input);

inline std::map<std::string, Entry>& registered_targets() {
    static std::map<std::string, Entry> targets;
    return targets;
}

struct Registration {
    Registration(const char* name, Entry entry) { registered_targets()[name] = entry; }
};

[[noreturn]] inline void fuzz_failure(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

// Once per process of a libFuzzer binary: debug switches on (their text paths
// see the input too) and core's diagnostic lines dropped.
void prepare_fuzz_process();

}  // namespace tolvane::fuzz

#ifdef TOLVANE_LIBFUZZER
#define TOLVANE_FUZZ_TARGET(name)                                                          \
    static void tolvane_fuzz_##name(std::string_view input);                               \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                   \
        ::tolvane::fuzz::prepare_fuzz_process();                                           \
        return 0;                                                                          \
    }                                                                                      \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {    \
        tolvane_fuzz_##name(std::string_view(reinterpret_cast<const char*>(data), size));  \
        return 0;                                                                          \
    }                                                                                      \
    static void tolvane_fuzz_##name(std::string_view input)
#else
#define TOLVANE_FUZZ_TARGET(name)                                                                     \
    static void tolvane_fuzz_##name(std::string_view input);                                          \
    static const ::tolvane::fuzz::Registration tolvane_fuzz_registration_##name(#name, tolvane_fuzz_##name); \
    static void tolvane_fuzz_##name(std::string_view input)
#endif
