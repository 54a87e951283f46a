#pragma once
// A log tab: the view of one stream of rows, of Kubernetes pods' containers or of a log file. It
// owns the stream handle, the main table with its columns, the toolbar's state, the Log Details
// window, the findings windows and the custom-column editor, and draws them in a fixed order
// every frame (show).
//
// [SECTION] Requests of the toolbar
// [SECTION] LogView

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app_view.hpp"
#include "components/log_data_table.hpp"
#include "detail_log_view.hpp"
#include "extract_custom_columns.hpp"
#include "findings_view.hpp"
#include "kube_svc.hpp"
#include "save_log_data_view.hpp"
#include "style.hpp"

namespace veltra {

// ---------------------------------------------------------------------------------------------
// [SECTION] Requests of the toolbar
// ---------------------------------------------------------------------------------------------

// Chosen in the toolbar's "Custom columns" submenu.
struct CustomColumnAction {
    struct ApplyConfig {
        CustomColumnConfig config;
    };
    struct EditConfig {
        std::string key;  // the set's key in the settings
        CustomColumnConfig config;
    };
    std::variant<ApplyConfig, EditConfig> value;
};

// What the toolbar asked for in one frame; show() carries it out after the table.
struct ToolbarRequests {
    bool clear = false;
    std::optional<CustomColumnAction> custom_column_action;
    std::optional<SavedSearch> saved_search;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] LogView
// ---------------------------------------------------------------------------------------------

class LogView : public AppView {
  public:
    // Takes the tab's number from ctx.next_id, then subscribes to the bus. No stream yet.
    LogView(AppCtx& ctx, bool is_k8s);

    // Follows a log file: titles the tab after the file and starts its stream with the searches.
    // A previous stream is stopped once the new one runs.
    void load_file_logs(std::filesystem::path path, std::vector<SavedSearch> searches, KubeSvc& kube_svc);

    // Rows in the stream's list, or 0 without a stream.
    std::size_t get_row_count() const;

    // Makes the set's columns the tab's columns and has the processor extract them from every
    // row. A set whose pattern does not compile is refused with an error record and an error
    // toast in ctx, leaving columns and processor as they are.
    void apply_column_config(AppCtx& ctx, const CustomColumnConfig& config);

    void show(AppCtx& ctx) override;
    StyledText title() const override;
    // The hover text of the tab as plain text; details_runs() has its fonts and colours.
    std::optional<std::string> details() const override;
    void on_close(AppCtx& ctx) override;

    // The hover text: a file tab's title; for a Kubernetes tab its context, then the pods by
    // namespace with their containers. None for a Kubernetes tab without its request.
    std::optional<std::vector<TextRun>> details_runs() const;

    // Steps 10 to 12 of a frame: clear the rows, apply or edit a custom-column set, add a saved
    // search, as the toolbar asked in this frame.
    void carry_out(AppCtx& ctx, ToolbarRequests requests);

    // The ImGui id text of the toolbar's search box, "search_box_" and the tab's number.
    std::string search_box_id() const;

    DetailLogView detail_view;
    LogDataTable table;
    std::string tab_title;  // empty until the opener or load_file_logs sets it
    std::string search_text;
    std::vector<ColumnDef> columns;
    std::string saved_search_filter;
    ExtractCustomColumnsView custom_columns_view;
    std::optional<LoadPodsData> load_pods_data;
    std::optional<std::vector<ColumnDef>> menu_columns;
    FindingsView findings_view;
    Subscription subscription;
    std::unordered_set<LogColumn> hidden_columns;
    std::optional<LogStreamData> log_stream;
    std::pair<std::size_t, std::size_t> visible_range{0, 0};
    std::uint64_t view_number = 0;
    bool follow = true;
    bool show_timeline = false;
    int search_mode = 0;  // 0: case-insensitive literal text, 1: regular expression
    bool is_k8s = false;
    std::optional<bool> scroll_to_bottom_request;
    SaveLogDataView save_log_data_view;
    // One-shot: Ctrl+F asks the toolbar to give the search box the keyboard focus.
    bool focus_search_box = false;

    // The parts of the frame drawn by the toolbar and its windows (log_view_toolbar.cpp), in the
    // order show() calls them.
    // Step 1: the custom-column editor's window; an applied set goes to apply_column_config.
    void show_custom_column_editor(AppCtx& ctx);
    // The findings windows; returns the row action of this frame in their tables.
    std::optional<RowAction> show_findings(AppCtx& ctx);
    // The toolbar, in one horizontal row, with the row list's read lock held; svc may be null.
    void toolbar(AppCtx& ctx, const SharedSearchSvc& svc, ToolbarRequests& out);
    // The timeline, under the search state's read lock; a clicked date-time, if any.
    std::optional<DateTime> show_timeline_view(const SearchSvc& svc);
    // The row context menu's "Configure custom columns": the editor opens a new set on the line.
    void open_custom_column_editor(std::string test_text);
    // "Custom columns" > edit: the editor opens the stored set under its key.
    void edit_custom_column_config(std::string key, CustomColumnConfig config);
    // Gives a new stream's search state to the findings windows.
    void set_findings_search_svc(SharedSearchSvc svc);

  private:
    // Step 7: the row to put at the top for the navigation keys of this frame, if any.
    std::optional<std::size_t> keyboard_target();
};

// The title of a file tab: the path's last component, or "File" when there is none or it is not
// valid UTF-8.
std::string file_tab_title(const std::filesystem::path& path);

}  // namespace veltra
