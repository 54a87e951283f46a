#pragma once
// The column vocabulary shared by the settings, the defaults and the log table: what a column shows
// (LogColumn), one column of a table (ColumnDef), and the custom-column sets (a pattern whose named
// groups become columns). No toolkit include here: the settings and the pipeline build without one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/uuid.hpp"

namespace veltra {

// What a column shows. Custom columns carry the key under which rows keep their value; the kind
// order is also the discriminant order used for hashing.
class LogColumn {
  public:
    enum class Kind : std::uint8_t { Line, Matches, Timestamp, Actions, Content, Custom };

    static LogColumn line() { return LogColumn(Kind::Line); }
    static LogColumn matches() { return LogColumn(Kind::Matches); }
    static LogColumn timestamp() { return LogColumn(Kind::Timestamp); }
    static LogColumn actions() { return LogColumn(Kind::Actions); }
    static LogColumn content() { return LogColumn(Kind::Content); }
    static LogColumn custom(std::string key) { return LogColumn(Kind::Custom, std::move(key)); }

    Kind kind() const { return kind_; }
    bool is_custom() const { return kind_ == Kind::Custom; }
    // The key of a Custom column; empty for the built-in kinds.
    const std::string& key() const { return key_; }
    // The variant name as stored in the settings: "Line", ..., "Custom".
    std::string_view kind_name() const;

    bool operator==(const LogColumn&) const = default;
    std::size_t hash() const {
        std::size_t h = static_cast<std::size_t>(kind_) * 0x9E3779B97F4A7C15ull;
        return kind_ == Kind::Custom ? h ^ std::hash<std::string>{}(key_) : h;
    }

  private:
    explicit LogColumn(Kind k, std::string key = {}) : kind_(k), key_(std::move(key)) {}
    Kind kind_;
    std::string key_;
};

inline std::string_view LogColumn::kind_name() const {
    switch (kind_) {
        case Kind::Line:
            return "Line";
        case Kind::Matches:
            return "Matches";
        case Kind::Timestamp:
            return "Timestamp";
        case Kind::Actions:
            return "Actions";
        case Kind::Content:
            return "Content";
        case Kind::Custom:
            return "Custom";
    }
    return "Custom";
}

// Initial width rule of a column. Every rule allows any width from 0 upwards, never clips the
// content, and leaves resizing to the table (all columns of a table are resizable).
struct ColumnWidth {
    enum class Kind : std::uint8_t {
        Auto,       // sized to the content, starting from `initial`
        Remainder,  // takes what the other columns leave
    };
    Kind kind = Kind::Auto;
    float initial = 0.0f;  // suggested width for Auto

    static ColumnWidth automatic(float initial) { return {Kind::Auto, initial}; }
    static ColumnWidth remainder() { return {Kind::Remainder, 0.0f}; }
    bool operator==(const ColumnWidth&) const = default;
};

// One column of a table. Invisible columns stay in the list so the column menu can offer them.
struct ColumnDef {
    std::string name;
    LogColumn column = LogColumn::content();
    ColumnWidth width;
    bool visible = true;
    // For a Custom column: a row without a value for the key shows its whole line instead.
    bool is_default = false;

    static ColumnDef make(std::string_view name, LogColumn column, ColumnWidth width, bool visible,
                          bool is_default) {
        return ColumnDef{std::string(name), std::move(column), width, visible, is_default};
    }
    static ColumnDef line(bool visible) {
        return make("Line", LogColumn::line(), ColumnWidth::automatic(20.0f), visible, false);
    }
    static ColumnDef actions(bool visible) {
        return make("Actions", LogColumn::actions(), ColumnWidth::automatic(45.0f), visible, false);
    }
    static ColumnDef matches(bool visible) {
        return make("Matches", LogColumn::matches(), ColumnWidth::automatic(50.0f), visible, false);
    }
    static ColumnDef timestamp(bool visible) {
        return make("Timestamp", LogColumn::timestamp(), ColumnWidth::automatic(80.0f), visible, false);
    }
    static ColumnDef content(bool visible) {
        return make("Content", LogColumn::content(), ColumnWidth::remainder(), visible, false);
    }

    bool operator==(const ColumnDef&) const = default;
};

}  // namespace veltra

template <>
struct std::hash<veltra::LogColumn> {
    std::size_t operator()(const veltra::LogColumn& c) const noexcept { return c.hash(); }
};

namespace veltra {

// One column of a set.
struct CustomColumnData {
    Uuid id;  // picks the default column; new at every start unless the stored text has one
    LogColumn ty = LogColumn::content();
    bool visible = false;
    bool is_default = false;  // shows the row's text where the pattern does not match
    std::string name;
    std::string sample;  // what the group matched in the editor's test text; never stored
};

// A named set, stored in the settings under its key.
struct CustomColumnConfig {
    std::string name;
    std::string regex;  // as typed; compiled where it is applied
    std::vector<CustomColumnData> column_data;
};

// One entry per default column of that kind of tab, in order, each with a new id.
std::vector<CustomColumnData> init_column_data(bool is_k8s);

}  // namespace veltra
