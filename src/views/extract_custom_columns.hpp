#pragma once
// The window "Configure custom columns": a pattern with named groups is tried on a test line, its
// groups become the set's columns, which the user names, orders, shows or hides, and one of which
// shows a row's whole text where the pattern does not match. "Apply" stores the set in the
// settings and hands it to the tab; "Delete" removes a stored set. UI thread only.

#include <optional>
#include <string>
#include <unordered_set>

#include "pipeline/log_columns.hpp"
#include "platform/text/regex.hpp"

namespace veltra {

struct AppCtx;

class ExtractCustomColumnsView {
  public:
    explicit ExtractCustomColumnsView(bool is_k8s = false);

    std::string test_data;
    std::optional<Regex> regex;                    // the last pattern that compiled; none after a failure
    std::optional<std::string> editing_key;        // the stored set being edited; none for a new set
    CustomColumnConfig config;                     // the set being edited
    std::unordered_set<LogColumn> hidden_columns;  // kept in the list, not drawn
    bool open = false;
    bool is_k8s = false;

    // Draws the window while open; the set chosen by "Apply" in this frame, already stored in the
    // settings under its key.
    std::optional<CustomColumnConfig> show(AppCtx& ctx);

    // A new set tried on `line`: no name, no pattern, the default columns of the tab's kind.
    void open_new(std::string line);
    // The stored set under `key`; its pattern is locked and there is no test text.
    void open_stored(std::string key, CustomColumnConfig stored);

    // Makes the column list anew from the pattern and the test text: the built-in columns of a
    // file tab, then one column per named group that took part in the first match. A pattern that
    // does not compile leaves the list as it is.
    void rebuild_columns();

    // "Apply" may be pressed: some column is the default one, the set has a name and its pattern
    // compiles.
    bool can_apply() const;
    bool pattern_compiles() const;

    // What the buttons do. "Apply": stores a copy of the set in the settings under its key (a new
    // random UUID for a new set) and returns it. "Delete": removes the stored set under its key,
    // if it is still there. Both close the window.
    CustomColumnConfig apply(AppCtx& ctx);
    void delete_stored(AppCtx& ctx);

    // The drop-down's pick: the column with this id becomes the only default column.
    void choose_default(const Uuid& id);

  private:
    // The parts of the window, top to bottom.
    void show_name_and_pattern(AppCtx& ctx);
    void show_default_column_choice();
    void show_column_list();
    bool show_buttons(AppCtx& ctx, std::optional<CustomColumnConfig>& applied);

    std::string window_id_;  // keeps the editors of different tabs apart
};

}  // namespace veltra
