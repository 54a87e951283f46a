#pragma once
// The persisted settings record, its one-line stored text, loading with migration, and the shared
// single-threaded cell that holds it for the run.
//
// The stored text is our own compact object notation: records as "(key:value,...)", optional
// values as "None" / "Some(...)", lists "[...]", maps "{...}", texts in double quotes with
// backslash escapes, characters in single quotes. The writer emits no white space; the reader is
// more forgiving (white space, trailing commas, type names, other integer bases, unknown keys).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/log_columns.hpp"
#include "pipeline/search.hpp"
#include "platform/text/error.hpp"

namespace veltra {

enum class VeltraTheme : std::uint8_t { Dark = 0, Light = 1 };

struct AppConfig {
    // Format version of the stored text; anything but 1 (or none) migrates the colours on load.
    std::optional<std::int32_t> version;
    std::vector<SavedSearch> saved_searches;
    std::optional<std::string> context;                           // kubeconfig context last chosen
    std::optional<std::set<std::string>> suppress_version_check;  // versions the user skipped
    VeltraTheme theme = VeltraTheme::Light;
    // Named custom-column sets, written in ascending byte order of the key.
    std::optional<std::map<std::string, CustomColumnConfig>> custom_column_config;

    // Version 1, the two built-in saved searches (new ids), light theme, everything else absent.
    static AppConfig fresh();
};

inline constexpr std::int32_t kConfigVersion = 1;
inline constexpr std::string_view kConfigKey = "config";
// Where a stored text that cannot be read is set aside, so that the next save does not destroy the
// only copy of the user's settings.
inline constexpr std::string_view kUnreadableConfigKey = "config.unreadable";

// The two searches every user starts with: "Errors" and "Warnings", each with a new id.
std::vector<SavedSearch> default_saved_searches();

// The stored text of a record: one line, no white space, byte for byte stable.
std::string write_config(const AppConfig& config);

// Reads a stored text. Fails on malformed text, duplicate or missing keys, unknown enumeration
// names, out-of-range integers, a saved search whose pattern does not compile, or trailing text.
Result<AppConfig> read_config(std::string_view text);

// Brings a record of another format version to the current one: saved searches named exactly
// like a built-in one take its colour; nothing else changes. Returns whether it ran.
bool migrate_config(AppConfig& config);

// The window shell's per-user key-value store of texts, as loading and saving see it. The shell's
// store is handed in through an adapter that implements these two calls.
class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> get_string(std::string_view key) const = 0;
    virtual void set_string(std::string_view key, std::string value) = 0;
};

// Never fails. No store, or nothing under "config": the fresh record. A text that cannot be read
// is copied to "config.unreadable" (replacing an older copy) and the fresh record is used. A record
// of another version is migrated; the store gets the migrated text only with the next save.
AppConfig load_config(SettingsStore* store);

// Writes the record under "config", replacing the previous text.
void save_config(const AppConfig& config, SettingsStore& store);

// A value for one thread, shared by reference count, that checks its borrows while the program
// runs: any number of readers or one writer. Overlapping a writer with any other borrow is a bug
// in the program and stops it.
template <class T>
class SharedCell {
  public:
    explicit SharedCell(T value) : value_(std::move(value)) {}
    SharedCell(const SharedCell&) = delete;
    SharedCell& operator=(const SharedCell&) = delete;

    class Ref {
      public:
        explicit Ref(const SharedCell& c) : cell_(&c) { ++cell_->readers_; }
        Ref(Ref&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        Ref& operator=(Ref&&) = delete;
        ~Ref() {
            if (cell_) --cell_->readers_;
        }
        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

      private:
        const SharedCell* cell_;
    };

    class RefMut {
      public:
        explicit RefMut(SharedCell& c) : cell_(&c) { cell_->writing_ = true; }
        RefMut(RefMut&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
        RefMut(const RefMut&) = delete;
        RefMut& operator=(const RefMut&) = delete;
        RefMut& operator=(RefMut&&) = delete;
        ~RefMut() {
            if (cell_) cell_->writing_ = false;
        }
        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

      private:
        SharedCell* cell_;
    };

    Ref borrow() const {
        if (writing_) overlap("already borrowed for writing");
        return Ref(*this);
    }
    RefMut borrow_mut() {
        if (writing_ || readers_ > 0) overlap("already borrowed");
        return RefMut(*this);
    }
    bool is_borrowed() const { return writing_ || readers_ > 0; }

  private:
    [[noreturn]] static void overlap(const char* what) {
        std::fprintf(stderr, "Shared cell %s\n", what);
        std::abort();
    }

    T value_;
    mutable int readers_ = 0;
    bool writing_ = false;
};

using SharedConfig = std::shared_ptr<SharedCell<AppConfig>>;

inline SharedConfig make_shared_config(AppConfig config) {
    return std::make_shared<SharedCell<AppConfig>>(std::move(config));
}

}  // namespace veltra
