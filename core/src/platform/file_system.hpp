#pragma once
// The file system as the configuration uses it: presence, whole-file reads,
// folders, and the steps of rewriting one file.
//
// Failures come back as their display texts, naming the path and the step,
// e.g. "cannot flush /x/config.toml: No space left on device (os error 28)".
// Paths are UTF-8.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform {

// Whether the system has metadata for `path`, following links.
bool path_exists(const std::string& path);

struct ReadError {
    bool too_large = false;  // more than the cap; `text` is then empty
    std::string text;        // the OS error's text (os_error.hpp)
};

// The whole file. Reading stops with `too_large` once more than `max_bytes`
// have come, so that a device that never ends does not fill the memory.
std::expected<std::string, ReadError> read_file(const std::string& path, std::size_t max_bytes);

// Creates the missing folders above `path` (none for a bare file name).
std::expected<void, std::string> create_parent_folders(const std::string& path);

// The file that a write to `path` changes: a link is followed to its target.
std::expected<std::string, std::string> resolve_write_target(const std::string& path);

// An existing file held open for writing, so that what is learnt of it and a
// rewrite in place concern one and the same file. One thread at a time.
class OpenFile {
public:
    struct Handle;  // the system's own, in its implementation file

    explicit OpenFile(std::unique_ptr<Handle> handle);
    OpenFile(OpenFile&&) noexcept;
    OpenFile& operator=(OpenFile&&) noexcept;
    ~OpenFile();

    bool is_regular() const;
    // The number of names the file has in the file system.
    std::uint64_t link_count() const;
    // Empties the file and writes `text`, flushed to disk: every name of the
    // file sees the new text.
    std::expected<void, std::string> rewrite_in_place(std::string_view text);

    const Handle& handle() const { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

// The file at `path` opened for writing; nothing when there is none. Fails
// when a file is there but may not be written.
std::expected<std::optional<OpenFile>, std::string> open_existing_for_write(const std::string& path);

struct ReplaceError {
    std::string text;
    bool folder_refused = false;  // the folder did not allow it (not, say, a full disk)
};

// Puts a new file with `text` in place of `path` in one step, so that a crash
// leaves either the old or the new text: it is written, flushed and then
// renamed over `path` from beside it. The new file keeps the permissions (and,
// where allowed, the owner) of `old`, the file now at `path`; without one it
// gets the defaults of a new file.
std::expected<void, ReplaceError> replace_file(const std::string& path, std::string_view text, const OpenFile* old);

}  // namespace tolvane::platform
