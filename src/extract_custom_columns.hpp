#pragma once
// Custom-column sets: a pattern with named groups whose groups become columns of the log table.

#include <string>
#include <vector>

#include "components/log_data_table.hpp"
#include "platform/text/uuid.hpp"

// ---- custom-column records ----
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
// ---- end of custom-column records ----

// ---- custom-column editor ----
// The window "Configure custom columns": a pattern with named groups is tried on a test line, its
// groups become the set's columns, which the user names, orders, shows or hides, and one of which
// shows a row's whole text where the pattern does not match. "Apply" stores the set in the
// settings and hands it to the tab; "Delete" removes a stored set. UI thread only.
#include <optional>
#include <unordered_set>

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

    // "Apply" may be pressed: some column is the default one and the set has a name.
    bool can_apply() const;

    // What the buttons do. "Apply": stores a copy of the set in the settings under its key (a new
    // random UUID for a new set) and returns it. "Delete": removes the stored set under its key,
    // if it is still there. Both close the window.
    CustomColumnConfig apply(AppCtx& ctx);
    void delete_stored(AppCtx& ctx);

    // The drop-down's pick: the column with this id becomes the only default column.
    void choose_default(const Uuid& id);

  private:
    std::string window_id_;  // keeps the editors of different tabs apart
};

}  // namespace veltra
// ---- end of custom-column editor ----
