// The Windows entry point: the arguments come as UTF-16 and are handed on as
// UTF-8, so that one that is not valid Unicode fails the same check as on Linux.
#include "domain/debug.hpp"
#include "output.hpp"
#include "platform/windows/wide_text.hpp"
#include "run.hpp"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    tolvane::cli::init_output();
    tolvane::set_debug_environment_reader(&tolvane::platform::windows::environment_variable);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(tolvane::platform::windows::to_utf8(argv[i]));
    // The usage names the program by its file name, and a Windows path may use either separator.
    if (!arguments.empty()) {
        std::string& invoked = arguments.front();
        if (const auto separator = invoked.find_last_of("\\/"); separator != std::string::npos)
            invoked.erase(0, separator + 1);
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    tolvane::cli::run(argc, pointers.data());
}
