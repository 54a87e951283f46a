#pragma once
// Helpers of the toolbar, findings, timeline, saved-searches and custom-column tests: a host
// window, a tab's search state with its worker queue, a stand-in for the processor's handling of
// AddSearch, item lookup by label, and a captured diagnostic log.

#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/kube_svc.hpp"
#include "pipeline/log_processor.hpp"
#include "pipeline/util.hpp"
#include "platform/runtime/log.hpp"
#include "support/headless_views.hpp"
#include "support/imgui_headless.hpp"

namespace veltra::test {

inline void views_host(const std::function<void()>& body, const char* name = "views_host") {
    host_window(body, name);
}

inline LogDataPtr views_row(std::string_view line) {
    return plain_row(line);
}

inline LogDataPtr views_timed_row(std::int64_t ns, std::string_view line) {
    return timed_row(ns, line);
}

inline SearchPtr views_search(std::string name, std::string_view pattern,
                              Color32 color = Color32::rgb(1, 2, 3)) {
    return make_search(std::move(name), color, pattern);
}

// A tab's search state whose queue the test holds the receiving end of.
struct TabState {
    WorkerReceiver rx;
    SharedSearchSvc svc;
    SharedRows rows = make_shared_rows();

    explicit TabState(std::vector<SearchPtr> searches = {}) {
        auto [tx, receiver] = make_worker_queue();
        rx = std::move(receiver);
        svc = make_shared_search_svc(std::move(tx), std::move(searches));
    }

    // Handles the queued messages as the processor does for AddSearch: the rows whose line
    // matches become the search's findings and it is appended to the searches; the minutes of
    // parsed rows are counted. Other messages are returned untouched.
    std::vector<WorkerMsg> pump() {
        std::vector<WorkerMsg> other;
        while (auto msg = rx.try_recv()) {
            if (auto* add = std::get_if<WorkerMsg::AddSearch>(&msg->value)) {
                std::vector<LogDataPtr> found;
                std::map<std::int64_t, std::int32_t> counts;
                for (const auto& row : *rows->read()) {
                    if (!add->search->regex.is_match(row->line())) continue;
                    found.push_back(row);
                    if (auto dt = row->datetime()) ++counts[minute_key(*dt)];
                }
                auto state = svc->write();
                state->timeline[add->search] = std::move(counts);
                state->add_search_with_findings(add->search, std::move(found));
            } else {
                other.push_back(std::move(*msg));
            }
        }
        return other;
    }

    std::vector<std::string> search_names() const {
        std::vector<std::string> out;
        for (const auto& s : svc->read()->searches) out.push_back(s->label.read()->name);
        return out;
    }
};

// Where the last item drawn with this label was, found by its id in the current ID stack of the
// window named `window`. Tests record rectangles while drawing, through this helper.
struct ItemRect {
    ImVec2 min{0, 0}, max{0, 0};
    bool found = false;
    ImVec2 center() const { return {(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f}; }
};

inline ItemRect last_item() {
    return ItemRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true};
}

// How wide the item `id` takes the pointer along the line at `y`, from x0 to x1: the pointer is
// moved there in steps of 2 pixels, a frame each.
inline float hover_width(HeadlessImGui& gui, const std::function<void()>& body, ImGuiID id, float y, float x0,
                         float x1) {
    float from = x1, to = x0;
    for (float x = x0; x < x1; x += 2.0f) {
        gui.mouse_move(ImVec2(x, y));
        gui.frame(body);
        if (ImGui::GetCurrentContext()->HoveredIdPreviousFrame != id) continue;
        from = std::min(from, x);
        to = x;
    }
    return to > from ? to - from : 0.0f;
}

using ViewsLog = LogCapture;

}  // namespace veltra::test
