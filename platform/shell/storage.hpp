#pragma once
// The window shell's per-user key-value store: texts by text key, kept in one JSON object in the
// file app_store.json of the program's data folder. The UI thread owns the map; the file is
// written elsewhere (StoreWriter) from a serialised copy, so a slow disk never stalls a frame.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/error.hpp"
#include "platform/text/json_string.hpp"

namespace veltra::shell {

inline constexpr std::string_view kStoreFileName = "app_store.json";

// What the application sees of the store when it loads and saves its settings.
class Storage {
  public:
    virtual ~Storage() = default;
    virtual std::optional<std::string> get_string(std::string_view key) const = 0;
    virtual void set_string(std::string_view key, std::string value) = 0;
    virtual void remove(std::string_view key) = 0;
};

class KeyValueStore final : public Storage {
  public:
    KeyValueStore() = default;
    explicit KeyValueStore(std::map<std::string, std::string, std::less<>> entries)
        : entries_(std::move(entries)) {}

    std::optional<std::string> get_string(std::string_view key) const override;
    void set_string(std::string_view key, std::string value) override;
    void remove(std::string_view key) override;

    const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

    // One JSON object, members in key order. Texts that are not valid UTF-8 are written with
    // U+FFFD in place of the bad bytes: a single stray byte must not make the whole file unreadable.
    std::string to_json() const;

    // Accepts exactly one JSON object whose members all have text values (a later duplicate key
    // wins). Anything else is refused, so that the caller sets the file aside instead of
    // overwriting data it does not understand.
    static Result<KeyValueStore> from_json(std::string_view text);

  private:
    std::map<std::string, std::string, std::less<>> entries_;
};

// The store of `file` as the shell starts with it:
//  - missing, empty or blank: an empty store;
//  - readable: its entries;
//  - unreadable (bad JSON, not an object, a non-text value, an I/O error): an empty store, after the
//    file has been renamed to a free name "<file>.unreadable[-N]" so the next save cannot destroy it.
//    When even that rename fails the store is handed back read-only (no file is ever written), since
//    writing would replace the only copy.
struct OpenedStore {
    KeyValueStore store;
    bool writable = true;
    std::optional<std::filesystem::path> set_aside;  // where an unreadable file went
};
OpenedStore open_store_file(const std::filesystem::path& file);

// Writes `text` to a temporary file beside `file`, flushes it to disk, and renames it over `file`:
// a reader sees the old content or the new, never a torn file. Creates missing parent folders.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view text);

using ::veltra::append_json_string;

}  // namespace veltra::shell
