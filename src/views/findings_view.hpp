#pragma once
// The findings windows of a log tab: one floating window per active search, listing the rows it
// matched, where the user renames, recolours, re-patterns, removes or stores the search.
//
// A window is opened only by picking its search in the toolbar's list of searches (open_only);
// the window's close button clears the pick. What the user does while a window is drawn is held
// in one-frame requests that the actions step carries out after every window was drawn.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "pipeline/search_svc.hpp"
#include "platform/text/color.hpp"
#include "platform/text/uuid.hpp"
#include "views/log_data_table.hpp"

namespace veltra {

struct AppCtx;

// The window of one search: edit buffers that keep what the user typed, also across closing and
// reopening, and are not refreshed from the search afterwards, except that a refused pattern gives
// way to the one still searched.
struct WndState {
    std::string name;             // the "Name:" field
    std::string pattern;          // the "Search:" field; starts as the pattern text of the search
    std::string applied_pattern;  // the pattern last applied from this window
    std::string id;               // ImGui window identity from the search's id: survives renames
    Color32 color;                // the "Color:" button
    bool open = false;
    // The findings table: its scroll position, its stick to the bottom and the widths the user
    // gave its columns live here from frame to frame.
    LogDataTable table;

    // The state of a new window of the search; reads its name and colour under the search's lock.
    static WndState from_search(const Search& search);
};

class FindingsView {
  public:
    std::unordered_map<Uuid, WndState> windows;  // one per search ever met; never removed
    Uuid selected;                               // picked in the toolbar; nil: none
    SharedSearchSvc search_svc;                  // null until the tab has a stream
    SearchPtr save_request;                      // "Add to saved searches" of this frame
    // What a findings table reported in this frame (the tab reads it after show()); none when
    // nothing was clicked.
    std::optional<RowAction> row_action;

    // The tab's new search state; the windows of the old one's searches disappear with it.
    void set_data(SharedSearchSvc svc);

    // Draws the open windows of the current ImGui window's tab and carries out what was asked in
    // them. `columns` are the tab's columns.
    void show(AppCtx& ctx, std::span<const ColumnDef> columns);

    // The toolbar's pick: the window of `id` opens and every other one closes.
    void open_only(const Uuid& id);

  private:
    // One-frame requests, each for at most one search; a later one of a kind replaces an earlier.
    struct Requests {
        std::optional<std::pair<SearchPtr, Color32>> recolour;
        std::optional<std::pair<SearchPtr, std::string>> rename;
        SearchPtr remove;
        std::optional<std::pair<SearchPtr, std::string>> update;
        std::optional<std::size_t> columns_cut;  // a table left columns out (LogDataTable)
    };

    void draw_window(const SearchPtr& search, std::span<const LogDataPtr> rows,
                     std::span<const ColumnDef> columns, Requests& req);
    void carry_out(AppCtx& ctx, Requests req);
};

}  // namespace veltra
