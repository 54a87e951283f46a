// The plain records of the namespace and pod listings (declared in kube_svc.hpp).
#include <fmt/format.h>

#include "kube_svc.hpp"
#include "text_escape.hpp"

namespace veltra {

// An absent phase reads as "Unknown", which matches no case below and so gives Undefined; matching
// is exact, so "Failed" gives Terminated but "running" gives Undefined.
PodState from_pod_status(std::optional<std::string_view> phase) {
    const std::string_view p = phase.value_or("Unknown");
    if (p == "Pending") return PodState::Pending;
    if (p == "Running") return PodState::Running;
    if (p == "Succeeded") return PodState::Succeeded;
    if (p == "Failed") return PodState::Terminated;
    return PodState::Undefined;
}

std::string_view debug_text(PodState state) {
    switch (state) {
        case PodState::Undefined:
            return "Undefined";
        case PodState::Pending:
            return "Pending";
        case PodState::Running:
            return "Running";
        case PodState::Terminated:
            return "Terminated";
        case PodState::Succeeded:
            return "Succeeded";
    }
    // Reached only by a value outside the five enumerators, such as one cast from another byte.
    return "Undefined";
}

namespace {

// Formats a UTC time point as RFC 3339 with a trailing Z; whole seconds get no fraction, so
// exactly 12:30:05 prints "T12:30:05Z".
std::string rfc3339(DateTime t) {
    using namespace std::chrono;
    // Flooring to whole days keeps the time of day non-negative for hh_mm_ss, even for instants
    // before the epoch.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    // A non-zero fraction is zero-padded to nine digits after the point.
    if (const auto ns = hms.subseconds().count(); ns != 0) out += fmt::format(".{:09}", ns);
    return out + "Z";
}

}  // namespace

// Each container is quoted and joined by ", " in spec order, e.g. ["app", "sidecar"]; no
// containers print [].
std::string debug_text(const PodData& pod) {
    std::string containers = "[";
    for (std::size_t i = 0; i < pod.containers.size(); ++i) {
        if (i > 0) containers += ", ";
        containers += debug_quoted(pod.containers[i]);
    }
    containers += "]";
    // The doubled braces are fmt's escape for literal braces; created_at prints Some(...) around
    // the RFC 3339 text, or None.
    return fmt::format(
        "PodData {{ created_at: {}, name: {}, namespace: {}, selected: {}, containers: {}, state: {} }}",
        pod.created_at ? "Some(" + rfc3339(*pod.created_at) + ")" : std::string("None"),
        debug_quoted(pod.name), debug_quoted(pod.namespace_), pod.selected, containers,
        debug_text(pod.state));
}

// Each pod's full debug text is embedded, so the text grows with the pod and container count.
std::string debug_text(const LoadPodsData& data) {
    std::string pods = "[";
    for (std::size_t i = 0; i < data.pods.size(); ++i) {
        if (i > 0) pods += ", ";
        pods += debug_text(data.pods[i]);
    }
    pods += "]";
    return fmt::format(
        "LoadPodsData {{ pods: {}, since_seconds: {}, kube_context: {}, load_previous_logs: {} }}", pods,
        data.since_seconds, debug_quoted(data.kube_context), data.load_previous_logs);
}

}  // namespace veltra
