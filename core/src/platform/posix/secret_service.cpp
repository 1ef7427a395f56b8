#include "platform/posix/secret_service.hpp"

#include "platform/dynamic_library.hpp"
#include "platform/posix/secret_library.hpp"
#include "text/utf8.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace tolvane::platform {

namespace {

constexpr const char* default_collection = "default";
constexpr const char* no_entry = "No matching entry found in secure storage";
constexpr std::string_view not_utf8 = "The stored secret is not valid UTF-8";
// How to unlock it is the README's way of running outside a desktop session.
constexpr std::string_view locked =
    "The keyring holds a matching entry but is locked and could not be unlocked; outside a desktop session, "
    "run the program inside dbus-run-session with the keyring started unlocked: "
    "printf %s \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets";

std::string unavailable(const std::string& why) { return "Platform secure storage unavailable: " + why; }

std::string limit_text(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

std::string no_answer(std::chrono::milliseconds limit) {
    return "The keyring gave no answer within " + limit_text(limit) +
           "; it may be waiting for a prompt to be answered, such as an unlock dialog";
}

// Loads the library once per store and keeps it for the rest of the run: GLib
// cannot be unloaded safely, and a call left behind may still be inside it.
std::expected<const SecretLibrary*, std::string> load(const std::string& name) {
    const auto opened = open_library(name.c_str());
    if (!opened) return std::unexpected(unavailable(opened.error()));
    const LibraryHandle handle = *opened;
    auto* lib = new SecretLibrary{};
    // The GLib symbols are found through libsecret's own dependencies.
    const bool bound = bind_symbol(handle, "g_hash_table_new", lib->hash_table_new) &&
                       bind_symbol(handle, "g_hash_table_insert", lib->hash_table_insert) &&
                       bind_symbol(handle, "g_hash_table_unref", lib->hash_table_unref) &&
                       bind_symbol(handle, "g_str_hash", lib->str_hash) &&
                       bind_symbol(handle, "g_str_equal", lib->str_equal) &&
                       bind_symbol(handle, "g_error_free", lib->error_free) &&
                       bind_symbol(handle, "secret_value_new", lib->value_new) &&
                       bind_symbol(handle, "secret_value_get", lib->value_get) &&
                       bind_symbol(handle, "secret_value_unref", lib->value_unref) &&
                       bind_symbol(handle, "secret_password_storev_binary_sync", lib->storev_binary_sync) &&
                       bind_symbol(handle, "secret_password_lookupv_binary_sync", lib->lookupv_binary_sync) &&
                       bind_symbol(handle, "g_cancellable_new", lib->cancellable_new) &&
                       bind_symbol(handle, "g_cancellable_cancel", lib->cancellable_cancel) &&
                       bind_symbol(handle, "g_object_ref", lib->object_ref) &&
                       bind_symbol(handle, "g_object_unref", lib->object_unref) &&
                       bind_symbol(handle, "g_list_free", lib->list_free) &&
                       bind_symbol(handle, "secret_service_search_sync", lib->service_search_sync) &&
                       bind_symbol(handle, "secret_item_get_locked", lib->item_get_locked);
    if (!bound) {
        delete lib;
        return std::unexpected(unavailable(name + " lacks the functions this program needs"));
    }
    return lib;
}

// Entries carry the two attributes `service` and `username` and nothing else
// (no schema name), as other generic clients such as secret-tool write them:
// a store replaces such an entry instead of adding a second one, and a lookup
// finds it.
class Attributes {
public:
    Attributes(const SecretLibrary& lib, const std::string& service, const std::string& user)
        : lib_(lib), table_(lib.hash_table_new(lib.str_hash, lib.str_equal)) {
        lib_.hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        lib_.hash_table_insert(table_, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { lib_.hash_table_unref(table_); }
    GHashTable* get() const { return table_; }

private:
    const SecretLibrary& lib_;
    GHashTable* table_;
};

std::string take_error(const SecretLibrary& lib, GError* error, const char* fallback) {
    if (error == nullptr) return fallback;
    std::string text = error->message != nullptr ? error->message : fallback;
    lib.error_free(error);
    return text;
}

// Whether a matching item exists but is locked: searched without unlocking,
// so the keyring shows no prompt for it.
bool locked_match(const SecretLibrary& lib, GHashTable* attributes, void* cancellable) {
    GError* error = nullptr;
    GList* items = lib.service_search_sync(nullptr, nullptr, attributes, secret_search_all, cancellable, &error);
    if (error != nullptr) lib.error_free(error);
    bool any = false;
    for (GList* item = items; item != nullptr; item = item->next) {
        any = any || lib.item_get_locked(item->data) != 0;
        lib.object_unref(item->data);
    }
    lib.list_free(items);
    return any;
}

// A call's outcome: the secret read, or empty text for a store.
using Outcome = std::expected<std::string, std::string>;
using Call = std::function<Outcome(void* cancellable)>;

// What the caller and the call's thread share; the one that leaves last frees it.
struct Handoff {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Outcome> outcome;
};

// Runs `call` on a thread of its own and waits for it at most `limit`. A call
// still running near the end is cancelled, which libsecret answers by
// dismissing the prompt it waits for; the last tenth of the bound lets it
// finish so. When it does not return after all, it is not waited for: the
// thread stays blocked inside libsecret until the process ends, which ends it
// without running anything that could touch it (the program ends with _Exit,
// and libsecret is never unloaded).
Outcome bounded(const SecretLibrary& lib, std::chrono::milliseconds limit, Call call) {
    const auto handoff = std::make_shared<Handoff>();
    void* cancellable = lib.cancellable_new();
    lib.object_ref(cancellable);  // the thread's own reference
    try {
        std::thread([lib = &lib, handoff, cancellable, call = std::move(call)] {
            Outcome outcome = call(cancellable);
            lib->object_unref(cancellable);
            const std::lock_guard lock(handoff->mutex);
            handoff->outcome = std::move(outcome);
            handoff->ready.notify_one();
        }).detach();
    } catch (const std::exception& e) {
        lib.object_unref(cancellable);
        lib.object_unref(cancellable);
        return std::unexpected("Platform secure storage failure: " + std::string(e.what()));
    }
    const auto answered = [&] { return handoff->outcome.has_value(); };
    const auto grace = limit / 10;
    std::unique_lock lock(handoff->mutex);
    if (handoff->ready.wait_for(lock, limit - grace, answered)) {
        Outcome outcome = std::move(*handoff->outcome);
        lock.unlock();
        lib.object_unref(cancellable);
        return outcome;
    }
    lock.unlock();
    lib.cancellable_cancel(cancellable);
    lib.object_unref(cancellable);
    // A call that still succeeded is taken; any other end of it is the time-out's.
    lock.lock();
    if (handoff->ready.wait_for(lock, grace, answered) && handoff->outcome->has_value())
        return std::move(*handoff->outcome);
    return std::unexpected(no_answer(limit));
}

}  // namespace

std::expected<const SecretLibrary*, std::string> SecretServiceStore::library() {
    std::call_once(load_once_, [this] { loaded_ = load(library_name_); });
    return loaded_;
}

std::expected<void, std::string> SecretServiceStore::set_password(std::string_view user, std::string_view password) {
    const auto loaded = library();
    if (!loaded) return std::unexpected(loaded.error());
    const SecretLibrary& lib = **loaded;
    // The call owns copies of everything it reads: it may outlive this frame.
    auto store = [&lib, service = service_, user = std::string(user),
                  secret = std::string(password)](void* cancellable) -> Outcome {
        const std::string label = user + "." + service;
        const Attributes attributes(lib, service, user);
        // The binary form keeps every byte of the secret, an embedded NUL included.
        SecretValue* value = lib.value_new(secret.data(), static_cast<ssize_t>(secret.size()), "text/plain");
        GError* error = nullptr;
        const int stored = lib.storev_binary_sync(nullptr, attributes.get(), default_collection, label.c_str(), value,
                                                  cancellable, &error);
        lib.value_unref(value);
        if (!stored) return std::unexpected(take_error(lib, error, "Platform secure storage failure"));
        if (error != nullptr) lib.error_free(error);
        return std::string();
    };
    const auto done = bounded(lib, call_limit_, std::move(store));
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<std::string, std::string> SecretServiceStore::get_password(std::string_view user) {
    const auto loaded = library();
    if (!loaded) return std::unexpected(loaded.error());
    const SecretLibrary& lib = **loaded;
    auto lookup = [&lib, service = service_, user = std::string(user)](void* cancellable) -> Outcome {
        const Attributes attributes(lib, service, user);
        GError* error = nullptr;
        SecretValue* value = lib.lookupv_binary_sync(nullptr, attributes.get(), cancellable, &error);
        if (value == nullptr) {
            if (error != nullptr) return std::unexpected(take_error(lib, error, no_entry));
            // A missing entry comes back as null without an error, and so does
            // one whose unlock prompt was dismissed or could not be shown.
            if (locked_match(lib, attributes.get(), cancellable)) return std::unexpected(std::string(locked));
            return std::unexpected(std::string(no_entry));
        }
        if (error != nullptr) lib.error_free(error);
        std::size_t length = 0;
        const char* data = lib.value_get(value, &length);
        // Another tool may have stored any bytes: passed on, what is not UTF-8
        // would land in the login's JSON as it is.
        const std::string_view stored(data, length);
        const bool valid = is_valid_utf8(stored);
        std::string secret = valid ? std::string(stored) : std::string();
        lib.value_unref(value);
        if (!valid) return std::unexpected(std::string(not_utf8));
        return secret;
    };
    return bounded(lib, call_limit_, std::move(lookup));
}

}  // namespace tolvane::platform
