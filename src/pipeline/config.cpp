// [SECTION] built-in saved searches
// [SECTION] writer
// [SECTION] reader
// [SECTION] loading and migration

#include "pipeline/config.hpp"

#include <fmt/format.h>

#include <limits>

#include "pipeline/text_escape.hpp"
#include "pipeline/util.hpp"
#include "platform/runtime/log.hpp"
#include "platform/text/regex.hpp"
#include "platform/text/utf8.hpp"

namespace veltra {

// ---------------------------------------------------------------------------------------------
// [SECTION] built-in saved searches
// ---------------------------------------------------------------------------------------------

std::vector<SavedSearch> default_saved_searches() {
    SavedSearch errors;
    errors.id = Uuid::new_v4();
    errors.name = "Errors";
    // Matches a line where error, fatal or failed, in any letter case, stands between whitespace
    // on both sides; the (?-i) turns case-insensitive matching off again after the group.
    errors.query = expect_valid_regex(Regex::compile(R"(.*\s((?i)error|fatal|failed(?-i))\s.*)"));
    errors.color = Color32::rgba(233, 64, 64, 255);
    errors.icon = U'\u23FA';
    // Only this built-in is marked default; the warnings entry below sets the flag to false.
    errors.default_ = true;

    SavedSearch warnings;
    warnings.id = Uuid::new_v4();
    warnings.name = "Warnings";
    // Needs whitespace directly after "warn", so a longer word that only starts with those letters
    // has no whitespace there and does not match this pattern.
    warnings.query = expect_valid_regex(Regex::compile(R"(.*\s((?i)warn(?-i))\s.*)"));
    warnings.color = Color32::rgba(255, 136, 68, 255);
    warnings.icon = U'\u23FA';
    warnings.default_ = false;

    // Ids come from Uuid::new_v4 on every call, so two calls give different ids; migrate_config
    // therefore matches built-ins by name, not by id.
    std::vector<SavedSearch> out;
    out.push_back(std::move(errors));
    out.push_back(std::move(warnings));
    return out;
}

AppConfig AppConfig::fresh() {
    AppConfig c;
    // Stamping the current version means migrate_config returns false for a fresh config and
    // leaves it untouched.
    c.version = kConfigVersion;
    c.saved_searches = default_saved_searches();
    c.theme = VeltraTheme::Light;
    return c;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] writer
// ---------------------------------------------------------------------------------------------

namespace {

// Builds the stored settings text in one string: records as "(key:value,...)", lists as "[...]",
// optionals as None or Some(...), maps as "{...}". Reader below parses this same form.
class Writer {
  public:
    // Moves the buffer out, so one Writer yields one result; write_config calls it once, at the
    // end.
    std::string take() { return std::move(out_); }

    void text(std::string_view s) {
        out_ += '"';
        append_escaped(out_, s, true);
        out_ += '"';
    }
    // Only the backslash and the single quote get a backslash before them; every other code point
    // is appended as its UTF-8 bytes.
    void character(char32_t c) {
        out_ += '\'';
        if (c == U'\\' || c == U'\'') out_ += '\\';
        append_utf8(out_, c);
        out_ += '\'';
    }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void integer(long long v) { out_ += fmt::format("{}", v); }
    void raw(std::string_view s) { out_ += s; }

    // "(" key ":" value ("," key ":" value)* ")": the caller writes each value after key().
    void open() {
        out_ += '(';
        // One flag per open record, so nested records each track their own first key and commas
        // never leak between levels.
        first_.push_back(true);
    }
    void key(std::string_view k) {
        // Every key after the first in the current record gets a comma before it, e.g.
        // "(id:...,name:...)".
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        out_ += k;
        out_ += ':';
    }
    void close() {
        out_ += ')';
        // Pops the flag pushed by the matching open(); calls must pair up or back() in key() reads
        // the wrong level.
        first_.pop_back();
    }

    // Written with double parentheses, e.g. "((233,64,64,255))"; Reader::color expects exactly
    // this nesting.
    void color(Color32 c) { out_ += fmt::format("(({},{},{},{}))", c.r, c.g, c.b, c.a); }

    // A built-in column is just its kind name; a custom one adds its key as a quoted text in
    // parentheses, the form Reader::log_column accepts after "Custom".
    void log_column(const LogColumn& col) {
        out_ += col.kind_name();
        if (col.is_custom()) {
            out_ += '(';
            text(col.key());
            out_ += ')';
        }
    }

    // Writes all six fields that Reader::saved_search requires; the query is stored as its pattern
    // text and compiled again on reading.
    void saved_search(const SavedSearch& s) {
        open();
        key("id");
        text(s.id.to_string());
        key("name");
        text(s.name);
        key("query");
        text(s.query.pattern());
        key("color");
        color(s.color);
        key("icon");
        character(s.icon);
        key("default");
        boolean(s.default_);
        close();
    }

    // Writes ty, visible, is_default and name; the reader gives each entry a new id when the
    // record has no id field.
    void column_data(const CustomColumnData& d) {
        open();
        key("ty");
        log_column(d.ty);
        key("visible");
        boolean(d.visible);
        key("is_default");
        boolean(d.is_default);
        key("name");
        text(d.name);
        close();
    }

    void column_config(const CustomColumnConfig& c) {
        open();
        key("name");
        text(c.name);
        key("regex");
        text(c.regex);
        key("column_data");
        list(c.column_data, [&](const CustomColumnData& d) { column_data(d); });
        close();
    }

    // Elements are separated by commas with none after the last, so an empty sequence becomes
    // "[]".
    template <class Seq, class F>
    void list(const Seq& seq, F each) {
        out_ += '[';
        bool first = true;
        for (const auto& e : seq) {
            if (!first) out_ += ',';
            first = false;
            each(e);
        }
        out_ += ']';
    }

    // The inner value is written by the callback, so the same helper serves numbers, texts, sets
    // and maps.
    template <class T, class F>
    void optional(const std::optional<T>& v, F each) {
        if (!v) {
            out_ += "None";
            return;
        }
        out_ += "Some(";
        each(*v);
        out_ += ')';
    }

  private:
    std::string out_;
    std::vector<bool> first_;
};

}  // namespace

// Writes the top-level record without a type name; Reader::record accepts that, since the name
// before "(" is optional there.
std::string write_config(const AppConfig& config) {
    Writer w;
    w.open();
    w.key("version");
    // An absent version is written as None rather than left out, so the field is always present in
    // the text.
    w.optional(config.version, [&](std::int32_t v) { w.integer(v); });
    w.key("saved_searches");
    w.list(config.saved_searches, [&](const SavedSearch& s) { w.saved_search(s); });
    w.key("context");
    w.optional(config.context, [&](const std::string& s) { w.text(s); });
    w.key("suppress_version_check");
    w.optional(config.suppress_version_check, [&](const std::set<std::string>& set) {
        w.list(set, [&](const std::string& s) { w.text(s); });
    });
    w.key("theme");
    // Theme goes out as a bare identifier, matching what Reader::theme reads back; any value other
    // than Dark is written as Light.
    w.raw(config.theme == VeltraTheme::Dark ? "Dark" : "Light");
    w.key("custom_column_config");
    w.optional(config.custom_column_config, [&](const std::map<std::string, CustomColumnConfig>& m) {
        // std::string orders by unsigned bytes, which is the order the stored form promises.
        w.raw("{");
        bool first = true;
        // Map entries are written with a quoted key, ":" and a column_config record, separated by
        // commas.
        for (const auto& [k, v] : m) {
            if (!first) w.raw(",");
            first = false;
            w.text(k);
            w.raw(":");
            w.column_config(v);
        }
        w.raw("}");
    });
    w.close();
    return w.take();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] reader
// ---------------------------------------------------------------------------------------------

namespace {

// Thrown from deep inside Reader and caught only in read_config; offset is the byte position that
// describe turns into a line and column.
struct ParseFailure {
    std::string message;
    std::size_t offset;
};

// Deep nesting in an unknown key's value must not exhaust the stack.
constexpr int kMaxDepth = 64;

// A recursive-descent parser over s_, with pos_ as the one cursor. Every reader skips leading
// whitespace itself and throws ParseFailure on the first error, so no partial AppConfig escapes.
class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}

    AppConfig app_config() {
        AppConfig c;
        // Only saved_searches and theme must appear; version, context, suppress_version_check and
        // custom_column_config may be left out entirely.
        bool have_saved = false, have_theme = false;
        record("AppConfig", [&](std::string_view key) {
            if (key == "version") {
                // The range passed to integer keeps this cast exact: anything outside int32 fails
                // before the cast.
                c.version =
                    optional([&] { return static_cast<std::int32_t>(integer(INT32_MIN, INT32_MAX)); });
            } else if (key == "saved_searches") {
                c.saved_searches = list([&] { return saved_search(); });
                have_saved = true;
            } else if (key == "context") {
                c.context = optional([&] { return text(); });
            } else if (key == "suppress_version_check") {
                c.suppress_version_check = optional([&] {
                    std::set<std::string> set;
                    // Repeated texts in the stored list collapse into one set entry.
                    for (auto& s : list([&] { return text(); })) set.insert(std::move(s));
                    return set;
                });
            } else if (key == "theme") {
                c.theme = theme();
                have_theme = true;
            } else if (key == "custom_column_config") {
                c.custom_column_config = optional([&] { return column_config_map(); });
            } else {
                // Returning false makes record skip the unknown key's value instead of failing.
                return false;
            }
            return true;
        });
        require(have_saved, "saved_searches");
        require(have_theme, "theme");
        ws();
        // Trailing whitespace is allowed; any other text after the closing parenthesis fails.
        if (pos_ != s_.size()) fail("unexpected text after the record");
        return c;
    }

  private:
    [[noreturn]] void fail(std::string msg) { throw ParseFailure{std::move(msg), pos_}; }
    // Lets a reader point the error at the start of the token it rejected rather than where the
    // cursor stopped.
    [[noreturn]] void fail_at(std::size_t at, std::string msg) { throw ParseFailure{std::move(msg), at}; }

    void require(bool present, std::string_view key) {
        if (!present) fail(fmt::format("missing field `{}`", key));
    }

    void ws() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Skips whitespace before looking, so peek, eat and expect all tolerate spaces and newlines
    // between tokens.
    bool peek(char c) {
        ws();
        return pos_ < s_.size() && s_[pos_] == c;
    }
    bool eat(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    void expect(char c) {
        if (!eat(c)) fail(fmt::format("expected '{}'", c));
    }

    // Identifiers are ASCII letters, digits and underscores, never starting with a digit.
    static bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

    std::string_view ident() {
        ws();
        const std::size_t start = pos_;
        if (pos_ < s_.size() && ident_start(s_[pos_])) {
            ++pos_;
            while (pos_ < s_.size() && ident_char(s_[pos_])) ++pos_;
        }
        // Gives an empty view when the cursor is not at an identifier start, which callers treat
        // as no name.
        return s_.substr(start, pos_ - start);
    }
    bool peek_ident() {
        ws();
        return pos_ < s_.size() && ident_start(s_[pos_]);
    }

    // After an element: "," (possibly before the closing bracket) or the closing bracket itself.
    // Returns true when the sequence has ended.
    bool next_or_close(char close) {
        if (eat(close)) return true;
        if (!eat(',')) fail(fmt::format("expected ',' or '{}'", close));
        // A trailing comma is allowed: "[a,]" ends after the comma when the closing bracket
        // follows; a second comma fails.
        return eat(close);
    }

    // A record: an optional type name, "(", fields in any order, ")". `field` reads the value of a
    // key it knows and returns false for others, whose values are skipped.
    template <class F>
    void record(std::string_view type_name, F field) {
        // "SavedSearch(" and a bare "(" are both accepted; any other name before the parenthesis
        // fails.
        if (peek_ident()) {
            const std::size_t at = pos_;
            const auto name = ident();
            if (name != type_name) fail_at(at, fmt::format("expected `{}`, found `{}`", type_name, name));
        }
        expect('(');
        // std::less<> lets the string_view key be looked up without building a std::string for it
        // first.
        std::set<std::string, std::less<>> seen;
        // An empty record "()" has no fields, so the required-field checks in the callers then
        // report what is missing.
        if (eat(')')) return;
        for (;;) {
            ws();
            const std::size_t at = pos_;
            const auto key = ident();
            if (key.empty()) fail("expected a field name");
            // A field appearing twice fails, even an unknown one that would only be skipped.
            if (!seen.emplace(key).second) fail_at(at, fmt::format("duplicate field `{}`", key));
            expect(':');
            if (!field(key)) skip_value(0);
            if (next_or_close(')')) return;
        }
    }

    template <class F>
    auto optional(F value) -> std::optional<decltype(value())> {
        const std::size_t at = pos_;
        const auto name = ident();
        if (name == "None") return std::nullopt;
        if (name != "Some") fail_at(at, "expected `None` or `Some`");
        expect('(');
        auto v = value();
        eat(',');
        expect(')');
        return v;
    }

    template <class F>
    auto list(F element) -> std::vector<decltype(element())> {
        std::vector<decltype(element())> out;
        expect('[');
        // "[]" gives an empty vector; otherwise elements are read until next_or_close sees the
        // bracket.
        if (eat(']')) return out;
        for (;;) {
            out.push_back(element());
            if (next_or_close(']')) return out;
        }
    }

    bool boolean() {
        const std::size_t at = pos_;
        const auto name = ident();
        if (name == "true") return true;
        if (name == "false") return false;
        fail_at(at, "expected `true` or `false`");
    }

    // Decimal, or 0x / 0o / 0b, with an optional sign and underscores after the first digit.
    long long integer(long long min, long long max) {
        // Works on an unsigned magnitude and applies the sign at the end, so both ends of the long
        // long range read without overflow.
        ws();
        const std::size_t start = pos_;
        bool negative = false;
        // A leading '+' is allowed and leaves negative false; '-' sets it.
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) negative = s_[pos_++] == '-';
        int base = 10;
        bool prefixed = false;
        // A prefix is only looked for when a character follows the '0', so a lone "0" at the end
        // reads as decimal zero.
        if (pos_ + 1 < s_.size() && s_[pos_] == '0') {
            const char p = s_[pos_ + 1];
            base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
            prefixed = base != 10;
            if (prefixed) pos_ += 2;
        }
        unsigned long long value = 0;
        bool overflow = false;
        int digits = 0;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else if (c == '_' && (digits > 0 || prefixed)) {
                // Underscores are skipped without counting as digits: "1_000" reads 1000 and
                // "0x_ff" reads 255, but "_1" has no digits and fails.
                ++pos_;
                continue;
            } else
                break;
            // A digit too large for the base ends the number, and the check after the loop then
            // rejects it: "0b102" stops at '2' and fails there.
            if (d >= base) break;
            // Marks overflow instead of stopping, so the whole token is still consumed before the
            // range error is raised.
            if (value > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(d)) /
                            static_cast<unsigned>(base))
                overflow = true;
            else
                value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            ++digits;
            ++pos_;
        }
        if (digits == 0) fail_at(start, "expected an integer");
        // Letters or digits glued to the number, as in "12a", fail rather than starting a new
        // token.
        if (pos_ < s_.size() && ident_char(s_[pos_])) fail("unexpected character in an integer");
        using ull = unsigned long long;
        // For a negative value the allowed magnitude is -(min+1)+1 computed unsigned; min = -128
        // gives 127+1 = 128, and the smallest long long gives 2^63 without negating it.
        const ull limit = !negative ? static_cast<ull>(max) : min >= 0 ? 0 : static_cast<ull>(-(min + 1)) + 1;
        if (overflow || value > limit) fail_at(start, fmt::format("integer out of range {}..={}", min, max));
        if (!negative || value == 0) return static_cast<long long>(value);
        // Subtracting 1 before negating keeps a magnitude of 2^63 inside long long: -(2^63-1)-1 is
        // the smallest value.
        return -static_cast<long long>(value - 1) - 1;
    }

    char32_t escape() {
        // At the character after the backslash.
        if (pos_ >= s_.size()) fail("unterminated escape");
        const char c = s_[pos_++];
        switch (c) {
            case '0':
                return U'\0';
            case 't':
                return U'\t';
            case 'n':
                return U'\n';
            case 'r':
                return U'\r';
            case '"':
                return U'"';
            case '\'':
                return U'\'';
            case '\\':
                return U'\\';
            case 'u': {
                if (pos_ >= s_.size() || s_[pos_] != '{') fail("expected '{' after \\u");
                ++pos_;
                std::uint32_t v = 0;
                int n = 0;
                while (pos_ < s_.size() && s_[pos_] != '}') {
                    const char h = s_[pos_];
                    int d;
                    if (h >= '0' && h <= '9')
                        d = h - '0';
                    else if (h >= 'a' && h <= 'f')
                        d = h - 'a' + 10;
                    else if (h >= 'A' && h <= 'F')
                        d = h - 'A' + 10;
                    else
                        fail("invalid hexadecimal digit in \\u{...}");
                    // At most six hex digits, which also keeps v below 0x1000000 so the uint32
                    // cannot overflow.
                    if (++n > 6) fail("too many digits in \\u{...}");
                    v = v * 16 + static_cast<std::uint32_t>(d);
                    ++pos_;
                }
                if (pos_ >= s_.size()) fail("unterminated \\u{...}");
                ++pos_;
                if (n == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
                    fail("invalid code point in \\u{...}");
                return static_cast<char32_t>(v);
            }
            default:
                fail_at(pos_ - 1, fmt::format("unknown escape \\{}", c));
        }
    }

    std::string text() {
        ws();
        // Escapes in the text are decoded by escape() and written back as UTF-8 bytes.
        if (pos_ >= s_.size() || s_[pos_] != '"') fail("expected a text");
        ++pos_;
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) fail("unterminated text");
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                ++pos_;
                append_utf8(out, escape());
                continue;
            }
            // The input was checked to be valid UTF-8, so bytes copy through unchanged.
            out += c;
            ++pos_;
        }
    }

    char32_t character() {
        ws();
        if (pos_ >= s_.size() || s_[pos_] != '\'') fail("expected a character");
        ++pos_;
        if (pos_ >= s_.size()) fail("unterminated character");
        char32_t c;
        // "''" fails here; exactly one character or one escape must sit between the quotes.
        if (s_[pos_] == '\'') fail("empty character");
        if (s_[pos_] == '\\') {
            ++pos_;
            c = escape();
        } else {
            // The quote check below only passes once pos_ has moved past every byte of the decoded
            // character.
            c = decode_utf8(s_, pos_);
        }
        if (pos_ >= s_.size() || s_[pos_] != '\'') fail("expected exactly one character");
        ++pos_;
        return c;
    }

    Color32 color() {
        expect('(');
        expect('(');
        std::uint8_t ch[4];
        for (int i = 0; i < 4; ++i) {
            if (i > 0) expect(',');
            ch[i] = static_cast<std::uint8_t>(integer(0, 255));
        }
        // Trailing commas are accepted inside both parenthesis levels, e.g. "((1,2,3,4,),)".
        eat(',');
        expect(')');
        eat(',');
        expect(')');
        return Color32::rgba(ch[0], ch[1], ch[2], ch[3]);
    }

    Uuid uuid() {
        // Skips whitespace first so an invalid UUID error points at its opening quote.
        const std::size_t at = (ws(), pos_);
        auto s = text();
        auto id = Uuid::parse(s);
        if (!id) fail_at(at, "invalid UUID");
        return *id;
    }

    VeltraTheme theme() {
        const std::size_t at = pos_;
        const auto name = ident();
        if (name == "Dark") return VeltraTheme::Dark;
        if (name == "Light") return VeltraTheme::Light;
        fail_at(at, fmt::format("unknown variant `{}`, expected `Dark` or `Light`", name));
    }

    LogColumn log_column() {
        const std::size_t at = pos_;
        const auto name = ident();
        if (name == "Line") return LogColumn::line();
        if (name == "Matches") return LogColumn::matches();
        if (name == "Timestamp") return LogColumn::timestamp();
        if (name == "Actions") return LogColumn::actions();
        if (name == "Content") return LogColumn::content();
        // Custom takes one quoted key in parentheses, with an optional trailing comma.
        if (name == "Custom") {
            expect('(');
            auto key = text();
            eat(',');
            expect(')');
            return LogColumn::custom(std::move(key));
        }
        fail_at(at, fmt::format("unknown variant `{}` of LogColumn", name));
    }

    SavedSearch saved_search() {
        SavedSearch s;
        // One flag per field, checked after the record so a missing field is reported by name.
        bool id = false, name = false, query = false, color_ = false, icon = false, def = false;
        record("SavedSearch", [&](std::string_view key) {
            if (key == "id") {
                s.id = uuid();
                id = true;
            } else if (key == "name") {
                s.name = text();
                name = true;
            } else if (key == "query") {
                // The offset is taken after whitespace so a pattern that fails to compile is
                // reported at its opening quote.
                ws();
                const std::size_t at = pos_;
                auto compiled = Regex::compile(text());
                if (!compiled) fail_at(at, "invalid query pattern: " + compiled.error().message);
                s.query = std::move(*compiled);
                query = true;
            } else if (key == "color") {
                s.color = color();
                color_ = true;
            } else if (key == "icon") {
                s.icon = character();
                icon = true;
            } else if (key == "default") {
                s.default_ = boolean();
                def = true;
            } else {
                return false;
            }
            return true;
        });
        require(id, "id");
        require(name, "name");
        require(query, "query");
        require(color_, "color");
        require(icon, "icon");
        require(def, "default");
        // Not read from the text; a loaded search always starts out of editing.
        s.editing = false;
        return s;
    }

    CustomColumnData column_data() {
        CustomColumnData d;
        bool id = false, ty = false, visible = false, is_default = false, name = false;
        record("CustomColumnData", [&](std::string_view key) {
            if (key == "id") {
                d.id = uuid();
                id = true;
            } else if (key == "ty") {
                d.ty = log_column();
                ty = true;
            } else if (key == "visible") {
                d.visible = boolean();
                visible = true;
            } else if (key == "is_default") {
                d.is_default = boolean();
                is_default = true;
            } else if (key == "name") {
                d.name = text();
                name = true;
            } else {
                return false;
            }
            return true;
        });
        require(ty, "ty");
        require(visible, "visible");
        require(is_default, "is_default");
        require(name, "name");
        // Absent ids are allowed; each such entry gets a new random id on every load.
        if (!id) d.id = Uuid::new_v4();
        return d;
    }

    CustomColumnConfig column_config() {
        CustomColumnConfig c;
        bool name = false, regex = false, data = false;
        record("CustomColumnConfig", [&](std::string_view key) {
            if (key == "name") {
                c.name = text();
                name = true;
            } else if (key == "regex") {
                c.regex = text();
                regex = true;
            } else if (key == "column_data") {
                c.column_data = list([&] { return column_data(); });
                data = true;
            } else {
                return false;
            }
            return true;
        });
        require(name, "name");
        require(regex, "regex");
        require(data, "column_data");
        return c;
    }

    // Keys are texts and values are CustomColumnConfig records, with the same trailing-comma rule
    // as lists.
    std::map<std::string, CustomColumnConfig> column_config_map() {
        std::map<std::string, CustomColumnConfig> out;
        expect('{');
        if (eat('}')) return out;
        for (;;) {
            auto key = text();
            expect(':');
            out.insert_or_assign(std::move(key), column_config());  // a repeated key: the later entry wins
            if (next_or_close('}')) return out;
        }
    }

    // Any well-formed value: records, tuples, lists, maps, optionals, enumeration values with or
    // without payload, texts, characters, numbers and bools.
    void skip_value(int depth) {
        // Each nesting level adds one to depth, so input deeper than kMaxDepth fails instead of
        // recursing further.
        if (depth > kMaxDepth) fail("value nested too deeply");
        ws();
        if (pos_ >= s_.size()) fail("expected a value");
        const char c = s_[pos_];
        if (c == '"') {
            text();
        } else if (c == '\'') {
            character();
        } else if (c == '[') {
            // Lists and maps are skipped element by element, each element through skip_value at
            // the next depth.
            ++pos_;
            if (eat(']')) return;
            do skip_value(depth + 1);
            while (!next_or_close(']'));
        } else if (c == '{') {
            ++pos_;
            if (eat('}')) return;
            do {
                skip_value(depth + 1);
                expect(':');
                skip_value(depth + 1);
            } while (!next_or_close('}'));
        } else if (c == '(') {
            skip_parenthesized(depth + 1);
        } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            skip_number();
        } else if (ident_start(c)) {
            // An identifier alone covers true, None or a plain variant; one followed by "(" is a
            // variant or record with contents.
            ident();
            if (peek('(')) skip_parenthesized(depth + 1);
        } else {
            fail("expected a value");
        }
    }

    // "(" then tuple elements or "key: value" fields, ")".
    void skip_parenthesized(int depth) {
        if (depth > kMaxDepth) fail("value nested too deeply");
        expect('(');
        if (eat(')')) return;
        do {
            ws();
            // Each entry is tried as "name: value"; when no colon follows the name, the cursor
            // goes back and the entry is skipped as a plain value, as in "Some(Dark)".
            const std::size_t save = pos_;
            if (peek_ident()) {
                ident();
                if (eat(':')) {
                    skip_value(depth + 1);
                    continue;
                }
                pos_ = save;
            }
            skip_value(depth + 1);
        } while (!next_or_close(')'));
    }

    void skip_number() {
        const std::size_t start = pos_;
        if (s_[pos_] == '+' || s_[pos_] == '-') ++pos_;
        // Hex, octal and binary are handed to integer() with the full long long range, so an
        // over-large prefixed number fails.
        if (pos_ + 1 < s_.size() && s_[pos_] == '0' &&
            (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'o' || s_[pos_ + 1] == 'b')) {
            // Integers with a base prefix have a checked reader already.
            pos_ = start;
            integer(std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max());
            return;
        }
        bool digits = false;
        // Shares the digits flag, so an underscore is only taken after a digit has been seen, in
        // the integer or the fraction part.
        auto run = [&] {
            while (pos_ < s_.size() &&
                   ((s_[pos_] >= '0' && s_[pos_] <= '9') || (digits && s_[pos_] == '_'))) {
                digits = true;
                ++pos_;
            }
        };
        run();
        // Covers "1.5", "1." and ".5"; the check below only needs a digit somewhere.
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            run();
        }
        if (!digits) fail_at(start, "expected a number");
        // An exponent needs at least one digit after its optional sign: "1e" and "1e+" fail.
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            const std::size_t exp = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            if (pos_ == exp) fail("expected an exponent");
        }
        // Rejects letters or digits right after the number, e.g. "1.5x".
        if (pos_ < s_.size() && ident_char(s_[pos_])) fail("unexpected character in a number");
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

std::string describe(std::string_view text, const ParseFailure& f) {
    std::size_t line = 1, col = 1;
    // Line and column start at 1; the count stops at the failure offset or the end of the text,
    // whichever comes first.
    for (std::size_t i = 0; i < f.offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // UTF-8 continuation bytes (10xxxxxx) add no column, so "é" moves the column by one,
            // not two.
            ++col;
        }
    }
    return fmt::format("{} at line {}, column {}", f.message, line, col);
}

}  // namespace

Result<AppConfig> read_config(std::string_view text) {
    // Checked first because Reader::text copies bytes without decoding them.
    if (!is_valid_utf8(text)) return fail("the settings text is not valid UTF-8");
    try {
        return Reader(text).app_config();
    } catch (const ParseFailure& f) {
        // Every parse error comes back as a failed Result carrying its line and column.
        return fail(describe(text, f));
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] loading and migration
// ---------------------------------------------------------------------------------------------

bool migrate_config(AppConfig& config) {
    // A config read without a version, or with any other version, is migrated.
    if (config.version == kConfigVersion) return false;
    const auto builtin = default_saved_searches();
    for (auto& s : config.saved_searches) {
        for (const auto& b : builtin) {
            // Matches by name only, so any stored search named "Errors" or "Warnings" takes the
            // built-in color, e.g. (233, 64, 64, 255) for "Errors"; other fields stay as stored.
            if (s.name == b.name) {
                s.color = b.color;
                break;
            }
        }
    }
    // Returns true to report that the config changed and is worth saving again.
    config.version = kConfigVersion;
    return true;
}

AppConfig load_config(SettingsStore* store) {
    // Without a store, or without a stored value, the program starts from fresh defaults.
    if (!store) return AppConfig::fresh();
    auto text = store->get_string(kConfigKey);
    if (!text) return AppConfig::fresh();
    auto config = read_config(*text);
    if (!config) {
        VLOG_DEBUG("veltra::config", "Failed to read the stored settings, keeping them under '{}': {}",
                   kUnreadableConfigKey, config.error().full());
        // The unreadable text is stored under a separate key before fresh defaults are returned,
        // so a later save under kConfigKey does not discard it.
        store->set_string(kUnreadableConfigKey, std::move(*text));
        return AppConfig::fresh();
    }
    // The changed flag is not used here; the migrated config is returned either way.
    migrate_config(*config);
    return std::move(*config);
}

void save_config(const AppConfig& config, SettingsStore& store) {
    // The whole config is written as one text under kConfigKey.
    store.set_string(kConfigKey, write_config(config));
}

}  // namespace veltra
