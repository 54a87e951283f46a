#pragma once
// The "Pods" pane of the side panel: lists the pods of the namespaces ticked in the Context pane,
// lets the user tick pods and choose how far back their logs start, and asks the central panel
// for a log tab of the ticked pods (LoadSelectedPods). UI thread only, drawn once per frame.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/listings.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/regex.hpp"
#include "views/app_view.hpp"
#include "views/ui_helpers.hpp"

namespace veltra {

// What the since-duration box reads: optional days, hours and minutes parts such as "1d 2h 3m".
inline constexpr std::string_view SINCE_REGEX = R"((?P<days>\d.*d)?\s?(?P<hours>\d.*h)?\s?(?P<min>\d.*m)?)";

// SINCE_REGEX compiled once, on first use.
const Regex& since_regex();

// Days, hours and minutes that are not zero, joined by a blank: "2d 2h 5m", "1h", "31d". Empty
// below one minute and for negative spans.
std::string format_duration(std::chrono::seconds span);

// Seconds of a typed since text, before the slider clamps and snaps it: days * 86400 +
// hours * 3600 + minutes * 60 from the leftmost match of SINCE_REGEX; a part that is absent or
// whose digits (unit letters removed) are no 32-bit integer counts 0. None when nothing matches.
std::optional<std::int64_t> parse_since(std::string_view text);

// The since-duration slider: one minute to 31 days, in whole minutes.
inline constexpr std::int64_t kSinceMinSeconds = 60;
inline constexpr std::int64_t kSinceMaxSeconds = 2'678'400;
inline constexpr std::int64_t kSinceStepSeconds = 60;

// Status icon, its colour and the tooltip text of a pod state.
struct PodStatusLook {
    std::string_view icon;  // UTF-8
    Color32 color;
    std::string_view text;
};
PodStatusLook pod_status_look(PodState state);

class PodListView : public AppView {
  public:
    // The current UTC time, for the pods' ages; tests inject a fixed one.
    using Clock = std::function<DateTime()>;

    explicit PodListView(Subscription subscription, Clock now = {});

    void show(AppCtx& ctx) override;
    StyledText title() const override;  // "Pods"
    void on_close(AppCtx& ctx) override;

    // Lists the pods of ctx.namespaces in ctx.kube_ctx, replacing the previous listing (whose
    // result is never shown). Does nothing while either is absent.
    void load_pods(AppCtx& ctx);
    // The finished, successful listing; null otherwise.
    std::vector<PodData>* pods_mut();

    std::optional<PodsResult> pods;  // the ticks live in its list
    // Copies of the pods ticked at the last tick change; absent when none is ticked.
    std::optional<std::vector<PodData>> selected_pods;
    std::string filter;
    Subscription subscription;
    std::int64_t since_seconds = 1800;
    bool select_all = false;
    // Ticks were last changed row by row; while false, every pod that passes the filter takes
    // the value of select_all.
    bool manual_selection = false;
    bool load_previous = false;  // the previous-logs button was clicked in this frame
    bool first_show = true;

  private:
    // Unticks every pod of the listing and "Select all pods", and forgets the ticked copies.
    void clear_ticks();
    void toolbar(AppCtx& ctx);
    // Returns whether a tick changed.
    bool filter_row();
    // Draws the listing's state; sets row_clicked when a pod's checkbox was clicked.
    void pod_area(bool& row_clicked);
    void pod_table(std::vector<PodData>& list, bool& row_clicked);
    void fit_columns(float pane_width);

    Clock now_;
    // The context the listing in `pods` was asked for.
    std::optional<std::string> listed_context_;
    // The failed listing in `pods` has had its error record; a failure is written once, not in
    // every frame it stays on show.
    bool error_logged_ = false;
    // A new listing was asked for: its pods are what "Load logs" sends once it has arrived.
    bool listing_changed_ = false;
    bool columns_user_sized_ = false;
};

}  // namespace veltra
