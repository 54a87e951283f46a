/*
 * Keeps the shell's key-value store as a flat JSON object whose values are all text.
 * open_store_file reads an existing file into a KeyValueStore through from_json, or returns an
 * empty store for a first run. It moves an unreadable file aside so the run starts empty, and
 * marks the result unwritable when that move fails. to_json renders the entries back to text, and
 * write_file_atomically writes that text through a temporary file of its own after creating the
 * parent folders.
 */
#include "platform/shell/storage.hpp"

#include <simdjson.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/runtime/log.hpp"
#include "platform/runtime/output_file.hpp"
#include "platform/text/utf8.hpp"

namespace veltra::shell {

namespace {

constexpr const char* kTarget = "veltra::shell";

std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Also true for empty text, since find_first_not_of then returns npos.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// Finding by string_view without building a std::string relies on the map's transparent
// std::less<> comparator.
std::optional<std::string> KeyValueStore::get_string(std::string_view key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

// The key is copied into a std::string only when it is new.
void KeyValueStore::set_string(std::string_view key, std::string value) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        entries_.emplace(std::string(key), std::move(value));
    } else {
        it->second = std::move(value);
    }
}

void KeyValueStore::remove(std::string_view key) {
    auto it = entries_.find(key);
    if (it != entries_.end()) entries_.erase(it);
}

// Entries come out in map order, sorted by key: {a: "1"} gives "{\n  \"a\": \"1\"\n}\n", and an
// empty store gives "{}\n". Keys and values pass through to_valid_utf8 before being written as
// JSON strings.
std::string KeyValueStore::to_json() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : entries_) {
        if (!first) out.push_back(',');
        first = false;
        out += "\n  ";
        append_json_string(out, to_valid_utf8(key));
        out += ": ";
        append_json_string(out, to_valid_utf8(value));
    }
    out += entries_.empty() ? "}\n" : "\n}\n";
    return out;
}

// Any value that is not a JSON string fails the whole store. When a key is repeated,
// insert_or_assign keeps the last value.
Result<KeyValueStore> KeyValueStore::from_json(std::string_view text) {
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (auto err = parser.parse(padded).get(root)) return fail(simdjson::error_message(err));
    simdjson::dom::object object;
    if (root.get(object) != simdjson::SUCCESS) return fail("the store is not a JSON object");
    std::map<std::string, std::string, std::less<>> entries;
    for (auto [key, value] : object) {
        std::string_view text_value;
        if (value.get(text_value) != simdjson::SUCCESS) {
            return fail("the value of \"" + std::string(key) + "\" is not a text");
        }
        entries.insert_or_assign(std::string(key), std::string(text_value));
    }
    return KeyValueStore(std::move(entries));
}

OpenedStore open_store_file(const std::filesystem::path& file) {
    OpenedStore opened;
    std::string problem;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            const int err = errno;
            std::error_code ec;
            // A first run is a missing file whose existence check itself succeeded; it gets an
            // empty store that can still be written.
            if (!std::filesystem::exists(file, ec) && !ec) return opened;  // first run
            problem = "cannot be opened: " + errno_text(err);
        } else if (std::error_code ec; std::filesystem::is_directory(file, ec)) {
            // A folder opens as a stream and reads as empty; taken for a first run, every save
            // would fail on it.
            problem = "is a folder";
        } else {
            std::ostringstream buf;
            buf << in.rdbuf();
            if (in.bad()) {
                problem = "cannot be read";
            } else {
                const std::string text = buf.str();
                // A blank file is read as an empty store and is not set aside.
                if (is_blank(text)) return opened;
                auto parsed = KeyValueStore::from_json(text);
                if (parsed) {
                    opened.store = std::move(*parsed);
                    return opened;
                }
                problem = parsed.error().message;
            }
        }
    }

    // Keep the unreadable file under a name no later run reuses.
    for (int n = 1; n <= 1000; ++n) {
        std::filesystem::path aside = file;
        aside += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
        std::error_code ec;
        if (std::filesystem::exists(aside, ec) || ec) continue;
        std::filesystem::rename(file, aside, ec);
        if (!ec) {
            VLOG_WARN(kTarget, "The settings store {} is unreadable ({}); kept it as {} and started empty",
                      file.string(), problem, aside.string());
            opened.set_aside = aside;
            return opened;
        }
        // A failed rename ends the search and falls through to the error path.
        break;
    }
    VLOG_ERROR(kTarget,
               "The settings store {} is unreadable ({}) and could not be set aside; "
               "settings of this run will not be written",
               file.string(), problem);
    // Saves are turned off so the file whose contents could not be kept is not overwritten.
    opened.writable = false;
    return opened;
}

Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view text) {
    std::error_code ec;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return fail("Failed to create " + file.parent_path().string() + ": " + ec.message());
    }
    // A temporary file of this save's own: two instances on one data folder, or two saves in one,
    // never write into each other's file or rename it away from under the other.
    auto out = OutputFile::create(file, 0600);
    if (!out) return fail("Failed to create a file beside " + file.string() + ": " + out.error().message);
    write_data(*out, text);
    // Success is reported only when commit succeeds; a failed commit returns its message with the
    // file's path.
    if (auto done = out->commit(); !done)
        return fail("Failed to write " + file.string() + ": " + done.error().message);
    return {};
}

}  // namespace veltra::shell
