#pragma once
// Libraries opened at run time (dlopen), for features that only some runs
// need: the program neither links them nor needs them installed to start.
// A library once opened stays loaded for the rest of the run.

#include <dlfcn.h>

#include <expected>
#include <string>

namespace tolvane::platform {

// The handle of `library`, or the loader's reason why not.
inline std::expected<void*, std::string> open_library(const char* library) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    const char* why = ::dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : "cannot load " + std::string(library));
}

// Points `target` at the function `name` of `handle`; false when it is missing.
template <typename F>
bool bind_symbol(void* handle, const char* name, F& target) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) return false;
    target = reinterpret_cast<F>(symbol);
    return true;
}

}  // namespace tolvane::platform
