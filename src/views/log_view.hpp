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
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/kube_svc.hpp"
#include "views/app_view.hpp"
#include "views/detail_log_view.hpp"
#include "views/extract_custom_columns.hpp"
#include "views/findings_view.hpp"
#include "views/log_data_table.hpp"
#include "views/save_log_data_view.hpp"
#include "views/style.hpp"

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

// Where a tab's rows come from: the containers of a Kubernetes request's pods, or a log file.
using LogSource = std::variant<LoadPodsData, std::filesystem::path>;

class LogView : public AppView {
  public:
    // Takes the tab's number from ctx.next_id, then subscribes to the bus. No stream yet.
    LogView(AppCtx& ctx, bool is_k8s);

    // The one way a tab loads: titles it after the source and starts the source's stream with
    // the searches (attach). A previous stream is stopped once the new one runs.
    void load(LogSource source, std::vector<SavedSearch> searches, KubeSvc& kube_svc);
    // Titles the tab after its source: a file tab after the file, a Kubernetes tab after its
    // pods, whose request it keeps for the hover text.
    void set_source(LogSource source);
    // Makes the stream the tab's: its search state goes to the findings windows, and the old
    // stream, if any, is released only after the new one is in place.
    void attach(LogStreamData stream);

    // Rows in the stream's list, or 0 without a stream.
    std::size_t get_row_count() const;

    // Makes the set's columns the tab's columns and has the processor extract them from every
    // row. A set whose pattern does not compile is refused with an error record and an error
    // toast in ctx, leaving columns and processor as they are.
    void apply_column_config(AppCtx& ctx, const CustomColumnConfig& config);

    // One frame of the tab, phase by phase: the custom-column editor, the wheel and the bus, the
    // Log Details window, the findings windows, the navigation keys, then the toolbar, timeline
    // and table of the stream (or "Please select a pod"), and last what the toolbar asked for.
    void show(AppCtx& ctx) override;
    StyledText title() const override;
    // The hover text of the tab as plain text; details_runs() has its fonts and colours.
    std::optional<std::string> details() const override;
    void on_close(AppCtx& ctx) override;

    // The hover text: a file tab's title; for a Kubernetes tab its context, then the pods by
    // namespace with their containers. None for a Kubernetes tab without its request.
    std::optional<std::vector<TextRun>> details_runs() const;

    // The last phase of a frame: clear the rows, apply or edit a custom-column set, add a saved
    // search, as the toolbar asked in this frame.
    void carry_out(AppCtx& ctx, ToolbarRequests requests);

    // The parts of the frame drawn by the toolbar and its windows (log_view_toolbar.cpp), in the
    // order show() calls them.
    // The custom-column editor's window; an applied set goes to apply_column_config.
    void show_custom_column_editor(AppCtx& ctx);
    // The findings windows; returns the row action of this frame in their tables.
    std::optional<RowAction> show_findings(AppCtx& ctx);
    // The toolbar, in one horizontal row, with the row list's read lock held; svc may be null.
    void toolbar(AppCtx& ctx, const SharedSearchSvc& svc, ToolbarRequests& out);

    // The ImGui id text of the toolbar's search box, "search_box_" and the tab's number.
    std::string search_box_id() const;
    // Ctrl+F: the toolbar gives the search box the keyboard focus when it next draws.
    void focus_search_box() { focus_search_box_ = true; }
    bool search_box_focus_pending() const { return focus_search_box_; }
    // The search box's text, typed and not yet started as a search.
    const std::string& search_text() const { return search_text_; }
    void set_search_text(std::string text) { search_text_ = std::move(text); }
    int search_mode() const { return search_mode_; }  // 0: case-insensitive literal text, 1: regex

    // The "Scroll to bottom" switch. Switched on, the table jumps to the last row in the next
    // frame and then stays with new rows; switched off, it stays where it is.
    bool follow() const { return follow_; }
    void set_follow(bool on);
    // The jump to the last row asked for by switching following on, until the frame makes it.
    const std::optional<bool>& scroll_to_bottom_request() const { return scroll_to_bottom_request_; }

    // The columns, in the order and with the visibility the user gave them.
    const std::vector<ColumnDef>& columns() const { return columns_; }
    // The column menu's working copy of the columns: made from them when the menu first draws
    // (or by this call), edited there, and put in their place when an edit ends.
    std::vector<ColumnDef>& column_menu_copy();
    const std::optional<std::vector<ColumnDef>>& menu_columns() const { return menu_columns_; }

    // The rows the table drew in the last frame, first and last (0 and 0 before any).
    std::pair<std::size_t, std::size_t> visible_range() const;

    std::uint64_t view_number() const { return view_number_; }
    const Subscription& subscription() const { return subscription_; }
    bool is_k8s() const { return is_k8s_; }
    const std::optional<LoadPodsData>& load_pods_data() const { return load_pods_data_; }
    const std::optional<LogStreamData>& log_stream() const { return log_stream_; }
    LogDataTable& table() { return table_; }
    const DetailLogView& detail_view() const { return detail_view_; }
    FindingsView& findings_view() { return findings_view_; }

  private:
    // The phases of show(), in the order a frame runs them.
    void stop_following_on_wheel();
    void show_detail_window();
    // The row to put at the top for the navigation keys of this frame, if any.
    std::optional<std::size_t> keyboard_target();
    std::optional<ScrollRequest> navigation_target();
    // Toolbar, timeline and table, under the row list's read lock.
    void show_stream(AppCtx& ctx, const std::optional<RowAction>& findings_action,
                     std::optional<ScrollRequest> target, ToolbarRequests& requests);
    // The timeline when it is switched on, else a separator; a clicked date-time, if any.
    std::optional<DateTime> show_timeline_or_separator(const SharedSearchSvc& svc);
    // Where the table jumps in this frame (into target): the first row of a minute picked in the
    // timeline, else a findings row shown in the log. Returns a row clicked in a findings table.
    std::optional<std::size_t> jump_targets(std::span<const LogDataPtr> rows, std::optional<DateTime> picked,
                                            const std::optional<RowAction>& findings_action,
                                            std::optional<ScrollRequest>& target);
    // Following: switching it on scrolls once to the end, then the table sticks there.
    void stick_to_bottom();
    // The table itself, then what the user did in it: the toast of left-out columns, the
    // custom-column editor from the context menu, the Log Details window at a clicked row.
    void show_table(AppCtx& ctx, std::span<const LogDataPtr> rows, std::optional<ScrollRequest> target,
                    std::optional<std::size_t> clicked_in_findings);

    // The steps of carry_out().
    void clear_rows();
    void carry_out_custom_column_action(AppCtx& ctx, CustomColumnAction action);
    void add_saved_search(const SavedSearch& saved);

    // The toolbar's controls, left to right (log_view_toolbar.cpp).
    void column_menu(AppCtx& ctx, ToolbarRequests& out);
    void save_button();
    void search_box(AppCtx& ctx, const SharedSearchSvc& svc);
    void search_modes();
    void active_searches();
    // The timeline, under the search state's read lock; a clicked date-time, if any.
    std::optional<DateTime> show_timeline_view(const SearchSvc& svc);
    // The row context menu's "Configure custom columns": the editor opens a new set on the line.
    void open_custom_column_editor(std::string test_text);
    // "Custom columns" > edit: the editor opens the stored set under its key.
    void edit_custom_column_config(std::string key, CustomColumnConfig config);
    // Gives a new stream's search state to the findings windows.
    void set_findings_search_svc(SharedSearchSvc svc);

    DetailLogView detail_view_;
    LogDataTable table_;
    std::string tab_title_;  // empty until set_source
    std::string search_text_;
    std::vector<ColumnDef> columns_;
    std::string saved_search_filter_;
    ExtractCustomColumnsView custom_columns_view_;
    std::optional<LoadPodsData> load_pods_data_;
    std::optional<std::vector<ColumnDef>> menu_columns_;
    FindingsView findings_view_;
    Subscription subscription_;
    std::unordered_set<LogColumn> hidden_columns_;
    std::optional<LogStreamData> log_stream_;
    std::uint64_t view_number_ = 0;
    bool follow_ = true;
    bool show_timeline_ = false;
    int search_mode_ = 0;
    bool is_k8s_ = false;
    std::optional<bool> scroll_to_bottom_request_;
    SaveLogDataView save_log_data_view_;
    bool focus_search_box_ = false;  // one-shot, taken by the toolbar
    // A search failed on the box's text: the box's next focus keeps it, to be mended.
    bool keep_failed_search_text_ = false;
};

// The title of a file tab: the path's last component, or "File" when there is none or it is not
// valid UTF-8.
std::string file_tab_title(const std::filesystem::path& path);

// The title of a Kubernetes tab: the short names of the request's pods joined with " / ".
// "my-app-7dbkx9m5p-x2k4p" is shortened to "my-app (x2k4p)"; names of fewer than three
// "-"-separated pieces stay whole.
std::string pod_title(const LoadPodsData& request);

}  // namespace veltra
