/*
 * Draws the Pods pane and turns its since-duration text to and from seconds. Each frame, show
 * lists pods on its first call, unticks them when the namespaces are gone or the context differs
 * from the one listed, then runs the toolbar, the filter row and the table. A tick is the
 * `selected` flag of a PodData inside the finished listing, and `selected_pods` is a copy of the
 * ticked entries, rebuilt only in frames where a tick changed. The toolbar starts a new listing on
 * NamespacesSelected or Refresh. "Load logs" hands those copies to LoadSelectedPods and then
 * clears every tick.
 */
#include "views/pod_list_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <utility>

#include "pipeline/util.hpp"
#include "platform/runtime/log.hpp"
#include "platform/widgets/slider.hpp"
#include "views/style.hpp"
#include "views/view_controls.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::pod_list_view";

constexpr widgets::SliderRange kSinceRange{kSinceMinSeconds, kSinceMaxSeconds, kSinceStepSeconds, true};

// Width of the since slider's rail; the value box sits beside it.
constexpr float kSinceSliderWidth = 100.0f;
// The Pod column keeps at least this much when a narrow pane makes it give up room.
constexpr float kLeastPodWidth = 90.0f;

// Each byte is passed to std::tolower as unsigned char, because a negative char argument is
// undefined behaviour and UTF-8 bytes above 127 would be negative.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// One part of a typed since text: the group's digits with its unit letters taken out.
std::int64_t since_part(const std::optional<std::string_view>& group, char unit) {
    // Only the unit letter is removed, so any other stray character makes from_chars stop early
    // and the part count as 0: "12h" gives 12, "1 2h" gives 0. A value beyond 32 bits fails in the
    // same way.
    if (!group) return 0;
    std::string digits;
    for (char c : *group)
        if (c != unit) digits += c;
    std::int32_t v = 0;
    const char* end = digits.data() + digits.size();
    const auto [at, ec] = std::from_chars(digits.data(), end, v);
    if (ec != std::errc{} || at != end || digits.empty()) return 0;
    return v;
}

// Linear search of the regex's named groups; -1 means the name is not a group.
int group_index(const Regex& re, std::string_view name) {
    for (const auto& [index, group] : re.named_groups())
        if (group == name) return index;
    return -1;
}

// Now minus then in whole seconds, truncated toward zero, also where the difference in
// nanoseconds would not fit 64 bits (the ends of DateTime's range lie 585 years apart).
std::chrono::seconds age_of(DateTime now, DateTime then) {
    // Subtracting nanosecond counts is exact when it fits. Otherwise each side is cut to whole
    // seconds first, and that difference cannot overflow.
    long long diff = 0;
    if (!__builtin_sub_overflow(now.time_since_epoch().count(), then.time_since_epoch().count(), &diff))
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds(diff));
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()) -
           std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch());
}

// A label in a table cell of row_height, vertically centred.
void cell_label(std::string_view text, float row_height) {
    // The offset is never negative, so in a row lower than a text line the label starts at the
    // row's top instead of above it.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                         std::max(0.0f, (row_height - ImGui::GetTextLineHeight()) / 2.0f));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

ImFont* body_font(float size) {
    // Falls back to the current ImGui font when no font of this size and family is loaded.
    ImFont* font = font_for(FontId{size, FontFamily::Proportional});
    return font ? font : ImGui::GetFont();
}

// A checkbox bound to the pod's tick, labelled with the status icon in its colour, a gap of 2
// points and the pod's name, all at the body size and as one clickable item. Hovered, it draws
// no outline around its box. True when a click changed the tick.
bool pod_checkbox(PodData& pod, float row_height) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Nothing is laid out while the window skips items, and the pod then counts as not clicked.
    if (window->SkipItems) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const PodStatusLook look = pod_status_look(pod.state);
    const float points = get_body_font_size();
    ImFont* font = body_font(points);
    const float size = pt(points);
    const char* icon_end = look.icon.data() + look.icon.size();
    const char* name_end = pod.name.data() + pod.name.size();
    const ImVec2 icon_size = font->CalcTextSizeA(size, FLT_MAX, 0.0f, look.icon.data(), icon_end);
    const ImVec2 name_size = font->CalcTextSizeA(size, FLT_MAX, 0.0f, pod.name.data(), name_end);
    const float box = size;
    const float icon_gap = pt(2.0f);

    const ImVec2 pos = window->DC.CursorPos;
    const float width = box + style.ItemInnerSpacing.x + icon_size.x + icon_gap + name_size.x;
    const ImRect bb(pos, ImVec2(pos.x + width, pos.y + row_height));
    // ItemSize reserves the row's space even when ItemAdd then reports the item clipped, which
    // keeps the clipper's row positions correct.
    ImGui::ItemSize(bb);
    // The id is the same text in every row; pod_table pushes the pod's list index beforehand, so
    // each row's id differs.
    const ImGuiID id = window->GetID("##selected");
    if (!ImGui::ItemAdd(bb, id)) return false;

    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    if (pressed) {
        pod.selected = !pod.selected;
        // Marks the item edited so ImGui's edited-item queries see the changed tick.
        ImGui::MarkItemEdited(id);
    }

    const float mid = pos.y + row_height / 2.0f;
    const ImVec2 box_min(pos.x, std::round(mid - box / 2.0f));
    const ImVec2 box_max(box_min.x + box, box_min.y + box);
    const ImGuiCol fill = held && hovered ? ImGuiCol_FrameBgActive
                          : hovered       ? ImGuiCol_FrameBgHovered
                                          : ImGuiCol_FrameBg;
    ImGui::RenderNavHighlight(bb, id);
    // The border argument is !hovered, which is what removes the box's outline while hovered.
    ImGui::RenderFrame(box_min, box_max, ImGui::GetColorU32(fill), !hovered, style.FrameRounding);
    if (pod.selected) {
        // For example, a 13-pixel box gives pad floor(13/6) = 2 and a check mark 9 pixels wide.
        const float pad = std::max(1.0f, std::floor(box / 6.0f));
        ImGui::RenderCheckMark(window->DrawList, ImVec2(box_min.x + pad, box_min.y + pad),
                               ImGui::GetColorU32(ImGuiCol_CheckMark), box - pad * 2.0f);
    }
    const float icon_x = box_max.x + style.ItemInnerSpacing.x;
    const Color32 c = look.color;
    window->DrawList->AddText(font, size, ImVec2(std::round(icon_x), std::round(mid - icon_size.y / 2.0f)),
                              IM_COL32(c.r, c.g, c.b, c.a), look.icon.data(), icon_end);
    window->DrawList->AddText(
        font, size, ImVec2(std::round(icon_x + icon_size.x + icon_gap), std::round(mid - name_size.y / 2.0f)),
        ImGui::GetColorU32(ImGuiCol_Text), pod.name.data(), name_end);

    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%.*s", static_cast<int>(look.text.size()), look.text.data());
    return pressed;
}

}  // namespace

const Regex& since_regex() {
    // A function-local static, so the pattern is compiled once, on the first call, and later calls
    // share it.
    static const Regex re = expect_valid_regex(compile_regex(SINCE_REGEX));
    return re;
}

std::string format_duration(std::chrono::seconds span) {
    // For example, 183900 s gives d = 2, h = 51 - 48 = 3 and m = 3065 - 60*51 = 5, so "2d 3h 5m".
    // Leftover seconds are dropped, so 59 s gives an empty string.
    const std::int64_t s = span.count();
    const std::int64_t d = s / 86400;
    const std::int64_t h = s / 3600 - 24 * d;
    const std::int64_t m = s / 60 - 60 * (s / 3600);
    std::string out;
    const auto part = [&out](std::int64_t n, char unit) {
        if (!out.empty()) out += ' ';
        out += std::to_string(n);
        out += unit;
    };
    if (s >= 86400) part(d, 'd');
    if (h > 0) part(h, 'h');
    if (m > 0) part(m, 'm');
    return out;
}

std::optional<std::int64_t> parse_since(std::string_view text) {
    const Regex& re = since_regex();
    // For example, "1d 2h 3m" gives 86400 + 7200 + 180 = 93780.
    const auto caps = re.captures(text);
    if (!caps) return std::nullopt;
    const auto group = [&](std::string_view name) -> std::optional<std::string_view> {
        const int i = group_index(re, name);
        // A group that is not in the pattern, or whose index lies beyond the captures, counts as
        // absent and so as 0.
        if (i < 0 || static_cast<std::size_t>(i) >= caps->size()) return std::nullopt;
        return (*caps)[static_cast<std::size_t>(i)];
    };
    // Each part fits 32 bits, so the sum cannot overflow 64 bits.
    return since_part(group("days"), 'd') * 86400 + since_part(group("hours"), 'h') * 3600 +
           since_part(group("min"), 'm') * 60;
}

PodStatusLook pod_status_look(PodState state) {
    // Undefined breaks out to the shared fallback after the switch, and so does any value the
    // switch does not list.
    switch (state) {
        case PodState::Pending:
            return {"\u23FA", Color32::rgb(223, 216, 86), "Pending"};
        case PodState::Running:
            return {"\u23FA", Color32::rgb(86, 159, 95), "Running"};
        case PodState::Terminated:
            return {"\u23FA", Color32::rgb(233, 64, 64), "Terminating"};
        case PodState::Succeeded:
            return {"\u2714", Color32::rgb(160, 160, 160), "Succeeded"};
        case PodState::Undefined:
            break;
    }
    return {"?", Color32::rgb(160, 160, 160), "Undefined"};
}

PodListView::PodListView(Subscription sub, Clock now) : subscription(std::move(sub)), now_(std::move(now)) {
    // An empty Clock is replaced by the system clock cast to nanoseconds, so now_ can always be
    // called.
    if (!now_)
        now_ = [] {
            return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        };
}

StyledText PodListView::title() const {
    return StyledText{"Pods", "", std::nullopt, std::nullopt};
}

void PodListView::on_close(AppCtx& ctx) {
    // Removes this pane's subscription from the context by its id.
    ctx.unsubscribe(subscription.id);
}

void PodListView::load_pods(AppCtx& ctx) {
    // Also reached from Refresh and NamespacesSelected; with no context or no namespaces the
    // current listing stays.
    if (!ctx.kube_ctx || !ctx.namespaces) return;
    // show compares this with ctx.kube_ctx to drop ticks that belong to another context.
    listed_context_ = ctx.kube_ctx;
    pods.reset();
    pods.emplace(ctx.kube_svc->get_pods(*ctx.kube_ctx, *ctx.namespaces));
    // The new listing has not been reported yet, so a failure of it is logged once.
    error_logged_ = false;
    // The pods of the old listing are no longer shown, so they leave the selection.
    selected_pods.reset();
    listing_changed_ = true;
}

std::vector<PodData>* PodListView::pods_mut() {
    // Null while no listing was asked for, while the listing is still pending, and when it failed.
    if (!pods) return nullptr;
    auto* result = pods->poll_mut();
    if (!result || !result->has_value()) return nullptr;
    return &**result;
}

void PodListView::clear_ticks() {
    select_all = false;
    selected_pods.reset();
    if (auto* list = pods_mut())
        for (auto& pod : *list) pod.selected = false;
}

void PodListView::show(AppCtx& ctx) {
    if (first_show) {
        first_show = false;
        load_pods(ctx);
    }
    // Ticks belong to the listing of one context's namespaces: once those are gone, "Load logs"
    // must not send the old pods with another context.
    if (!ctx.namespaces || ctx.kube_ctx != listed_context_) clear_ticks();
    toolbar(ctx);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(4.0f));
    bool tick_changed = filter_row();
    ImGui::Separator();
    if (!ctx.namespaces) {
        centred_label("No namespace selected");
        return;
    }
    bool row_clicked = false;
    pod_area(row_clicked);
    // Waits until the new listing has arrived. The table pass above has already applied select_all
    // to it, so copying now captures those ticks.
    if (listing_changed_ && pods_mut()) {
        listing_changed_ = false;
        tick_changed = true;  // the new list, as the table pass has ticked it
    }
    if (row_clicked) {
        // A click on a row ends the select-all mode, so later filter changes keep the row-by-row
        // ticks.
        select_all = false;
        manual_selection = true;
        tick_changed = true;
    }
    if (!tick_changed) return;
    // The copy is rebuilt from the list. It stays absent when nothing is ticked, and that keeps
    // "Load logs" disabled.
    selected_pods.reset();
    if (auto* list = pods_mut()) {
        std::vector<PodData> ticked;
        for (const auto& pod : *list)
            if (pod.selected) ticked.push_back(pod);
        if (!ticked.empty()) selected_pods = std::move(ticked);
    }
}

void PodListView::toolbar(AppCtx& ctx) {
    // Polled once per frame here; only NamespacesSelected starts a new listing.
    if (auto msg = subscription.poll(); msg && msg->is<AppMsg::NamespacesSelected>()) load_pods(ctx);

    if (icon_button("refresh", icon("\uE95D"), "Refresh")) load_pods(ctx);
    ImGui::SameLine();

    // The disabled range covers "Load logs", the since slider and the previous-logs button.
    ImGui::BeginDisabled(!selected_pods.has_value());
    const bool load = ImGui::Button("Load logs");
    ImGui::SameLine();
    widgets::slider_with_value_box(
        "since", since_seconds, kSinceRange,
        [](std::int64_t v) { return format_duration(std::chrono::seconds(v)); }, parse_since,
        pt(kSinceSliderWidth));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("The duration since logs should be loaded");
    ImGui::SameLine();
    // Assigned every frame, so the flag is true only in the frame of the click.
    load_previous = icon_button("previous", icon("\uED8C"), "Load previous logs");
    ImGui::EndDisabled();

    if (!load && !load_previous) return;
    // The exchange leaves selected_pods absent; without a context nothing is published, but the
    // ticks are still cleared.
    std::optional<std::vector<PodData>> taken = std::exchange(selected_pods, std::nullopt);
    if (taken && ctx.kube_ctx)
        ctx.publish(AppMsg::LoadSelectedPods{
            LoadPodsData{std::move(*taken), since_seconds, *ctx.kube_ctx, load_previous}});
    clear_ticks();
}

bool PodListView::filter_row() {
    bool changed = false;
    // Ticking "Select all pods" hands the ticks back to select_all, which pod_table applies to
    // every pod that passes the filter.
    if (ImGui::Checkbox("##select_all", &select_all)) {
        changed = true;
        manual_selection = false;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select all pods");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // A filter edit counts as a tick change because pod_table unticks pods that the filter hides.
    if (ImGui::InputTextWithHint("##filter", "Filter pods", &filter)) changed = true;
    return changed;
}

void PodListView::pod_area(bool& row_clicked) {
    if (!pods) return;
    auto* result = pods->poll_mut();
    if (!result) {
        centred_spinner();
        return;
    }
    if (!result->has_value()) {
        // The error stays on show for many frames; error_logged_ limits the log to one line per
        // listing.
        if (!error_logged_) {
            VLOG_ERROR(kTarget, "Failed to load pods: {}", result->error().full());
            error_logged_ = true;
        }
        return;
    }
    pod_table(**result, row_clicked);
}

// Until the user sizes a column: Age grows to its longest text, and in a narrow pane Pod gives up
// room (down to a least width) so that Namespace and Age stay in view.
void PodListView::fit_columns(float pane_width) {
    ImGuiTable* table = ImGui::GetCurrentTable();
    // ImGui reports a column the user dragged; from then on the widths are left alone for the
    // pane's lifetime.
    if (table->LastResizedColumn >= 0) columns_user_sized_ = true;
    if (columns_user_sized_) return;
    ImGuiTableColumn& pod = table->Columns[0];
    ImGuiTableColumn& age = table->Columns[2];
    age.WidthRequest = std::max(pt(50.0f), age.WidthAuto);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float per_column = style.CellPadding.x * 2.0f + 1.0f;
    // For example, with pt returning its argument, a pane 400 wide, a 14 scrollbar and a cell
    // padding of 4: 400 - 14 - 27 - 65 - 50 = 244, clamped to 220.
    const float room = pane_width - style.ScrollbarSize - 3.0f * per_column - table->Columns[1].WidthRequest -
                       age.WidthRequest;
    pod.WidthRequest = std::clamp(room, pt(kLeastPodWidth), pt(220.0f));
}

void PodListView::pod_table(std::vector<PodData>& list, bool& row_clicked) {
    // Case-insensitive substring match; an empty filter matches every pod.
    const std::string needle = lower(filter);
    std::vector<std::size_t> shown;
    shown.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        PodData& pod = list[i];
        if (lower(pod.name).find(needle) == std::string::npos) {
            // Hidden pods are unticked, so the copied selection only holds pods the user can see.
            pod.selected = false;
            continue;
        }
        shown.push_back(i);
        if (!manual_selection) pod.selected = select_all;
    }

    const float row_height = pt(get_row_height());
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable |
                                  ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_SizingFixedFit;
    const ImVec2 outer(0.0f, std::max(1.0f, ImGui::GetContentRegionAvail().y));
    const float pane_width = ImGui::GetContentRegionAvail().x;
    // Vertical cell padding is zero so that each row is exactly row_height, which the clipper
    // below assumes.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, 0.0f));
    const bool open = ImGui::BeginTable("pods", 3, flags, outer);
    ImGui::PopStyleVar();
    if (!open) return;
    ImGui::TableSetupColumn("Pod", ImGuiTableColumnFlags_WidthFixed, pt(220.0f));
    ImGui::TableSetupColumn("Namespace", ImGuiTableColumnFlags_WidthFixed, pt(65.0f));
    ImGui::TableSetupColumn("Age", ImGuiTableColumnFlags_WidthFixed, pt(50.0f));
    ImGui::TableSetupScrollFreeze(0, 1);
    fit_columns(pane_width);

    const float header_height = pt(20.0f);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
    for (int c = 0; c < 3; ++c) {
        ImGui::TableSetColumnIndex(c);
        cell_label(ImGui::TableGetColumnName(c), header_height);
    }

    // Read once per frame so every row's age uses the same instant.
    const DateTime now = now_();
    ImGuiListClipper clipper;
    // The clipper lays out only the visible rows, stepping by the fixed row_height.
    clipper.Begin(static_cast<int>(shown.size()), row_height);
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            PodData& pod = list[shown[static_cast<std::size_t>(r)]];
            ImGui::TableNextRow(0, row_height);
            // The id is the pod's index in the full list, not in `shown`, so a row keeps its id
            // while the filter changes.
            ImGui::PushID(static_cast<int>(shown[static_cast<std::size_t>(r)]));
            ImGui::TableSetColumnIndex(0);
            if (pod_checkbox(pod, row_height)) row_clicked = true;
            ImGui::TableSetColumnIndex(1);
            cell_label(pod.namespace_, row_height);
            ImGui::TableSetColumnIndex(2);
            // A pod with no creation time shows an empty Age cell.
            cell_label(pod.created_at ? format_duration(age_of(now, *pod.created_at)) : std::string(),
                       row_height);
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

}  // namespace veltra
