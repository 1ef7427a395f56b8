#pragma once
// The GLib and libsecret functions the Secret Service store loads at run time.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace tolvane::platform {

// The few GLib and libsecret entry points the store calls, with the types of
// their public headers spelled out here: nothing is linked at build time (the
// unit tests hold these against the real headers).
extern "C" {
struct GHashTable;
struct SecretValue;
struct GError {
    std::uint32_t domain;
    int code;
    char* message;
};
struct GList {
    void* data;
    GList* next;
    GList* prev;
};
using GHashFunc = unsigned (*)(const void*);
using GEqualFunc = int (*)(const void*, const void*);
}

struct SecretLibrary {
    GHashTable* (*hash_table_new)(GHashFunc, GEqualFunc);
    int (*hash_table_insert)(GHashTable*, void*, void*);
    void (*hash_table_unref)(GHashTable*);
    GHashFunc str_hash;
    GEqualFunc str_equal;
    void (*error_free)(GError*);
    SecretValue* (*value_new)(const char*, ssize_t, const char*);
    const char* (*value_get)(SecretValue*, std::size_t*);
    void (*value_unref)(void*);
    int (*storev_binary_sync)(const void* schema, GHashTable*, const char* collection, const char* label,
                              SecretValue*, void* cancellable, GError**);
    SecretValue* (*lookupv_binary_sync)(const void* schema, GHashTable*, void* cancellable, GError**);
    // Cancellation, and the search that tells a locked entry from a missing one.
    void* (*cancellable_new)();
    void (*cancellable_cancel)(void*);
    void* (*object_ref)(void*);
    void (*object_unref)(void*);
    void (*list_free)(GList*);
    GList* (*service_search_sync)(void* service, const void* schema, GHashTable*, int flags, void* cancellable,
                                  GError**);
    int (*item_get_locked)(void* item);
};

// SECRET_SEARCH_ALL: locked items too, and no unlock (so no prompt).
inline constexpr int secret_search_all = 1 << 1;

}  // namespace tolvane::platform
