// The parts of a log tab that the toolbar brings: the toolbar row itself, the findings windows,
// the timeline and the custom-column editor. Until they are written, each part draws nothing and
// asks for nothing, so a tab shows its rows, details and navigation without them.

#include "log_view.hpp"

namespace veltra {

void LogView::show_custom_column_editor(AppCtx& ctx) { (void)ctx; }

std::optional<RowAction> LogView::show_findings(AppCtx& ctx) {
    (void)ctx;
    return std::nullopt;
}

void LogView::toolbar(AppCtx& ctx, const SharedSearchSvc& svc, ToolbarRequests& out) {
    (void)ctx;
    (void)svc;
    (void)out;
}

std::optional<DateTime> LogView::show_timeline_view(const SearchSvc& svc) {
    (void)svc;
    return std::nullopt;
}

void LogView::open_custom_column_editor(std::string test_text) { (void)test_text; }

void LogView::edit_custom_column_config(std::string key, CustomColumnConfig config) {
    (void)key;
    (void)config;
}

void LogView::set_findings_search_svc(SharedSearchSvc svc) { (void)svc; }

}  // namespace veltra
