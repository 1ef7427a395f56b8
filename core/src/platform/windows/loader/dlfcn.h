#pragma once
// A stand-in for the POSIX loader in the Windows build: nothing is ever
// loaded, so the run-time decoders report themselves unavailable.

#define RTLD_NOW 2
#define RTLD_LOCAL 0

inline void* dlopen(const char*, int) { return nullptr; }
inline const char* dlerror() { return "run-time libraries are not loaded in the Windows build"; }
inline void* dlsym(void*, const char*) { return nullptr; }
