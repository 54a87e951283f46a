// The plain records of the namespace and pod listings (declared in kube_svc.hpp).
#include <fmt/format.h>

#include "pipeline/listings.hpp"

#include "pipeline/kube_client.hpp"
#include "pipeline/text_escape.hpp"
#include "platform/kube/kube_json.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/runtime/log.hpp"

namespace veltra {

// A missing phase counts as "Unknown"; the phase "Failed" becomes Terminated, and any phase not
// named here becomes Undefined.
PodState from_pod_status(std::optional<std::string_view> phase) {
    const std::string_view p = phase.value_or("Unknown");
    if (p == "Pending") return PodState::Pending;
    if (p == "Running") return PodState::Running;
    if (p == "Succeeded") return PodState::Succeeded;
    if (p == "Failed") return PodState::Terminated;
    return PodState::Undefined;
}

// The switch names every enumerator; the return after it covers a value outside them.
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
    return "Undefined";
}

namespace {

// Text of t ending in Z: the day is its floor, so t - day is the time within that day and never
// negative. The sub-second count is written only when it is not zero, padded to nine digits, so a
// whole second ends in ":05Z".
std::string rfc3339(DateTime t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (const auto ns = hms.subseconds().count(); ns != 0) out += fmt::format(".{:09}", ns);
    return out + "Z";
}

// "[a, b]": each item's debug text, in brackets and separated by comma and blank.
template <class T, class Text>
std::string debug_list(const std::vector<T>& items, Text&& text) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += text(items[i]);
    }
    return out + "]";
}

}  // namespace

// The optional creation time shows as Some(...) or None, and every text field in debug_quoted
// form.
std::string debug_text(const PodData& pod) {
    const std::string containers =
        debug_list(pod.containers, [](const std::string& name) { return debug_quoted(name); });
    return fmt::format(
        "PodData {{ created_at: {}, name: {}, namespace: {}, selected: {}, containers: {}, state: {} }}",
        pod.created_at ? "Some(" + rfc3339(*pod.created_at) + ")" : std::string("None"),
        debug_quoted(pod.name), debug_quoted(pod.namespace_), pod.selected, containers,
        debug_text(pod.state));
}

std::string debug_text(const LoadPodsData& data) {
    const std::string pods = debug_list(data.pods, [](const PodData& pod) { return debug_text(pod); });
    return fmt::format(
        "LoadPodsData {{ pods: {}, since_seconds: {}, kube_context: {}, load_previous_logs: {} }}", pods,
        data.since_seconds, debug_quoted(data.kube_context), data.load_previous_logs);
}

// ---------------------------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* kTarget = "veltra::kube_svc";

// The namespace the context entry names, read from the kubeconfig as get_kube_client reads it.
std::optional<std::string> context_namespace(std::string_view kube_context) {
    // A kubeconfig that cannot be loaded, a context not found, or an empty namespace in it all
    // give nullopt.
    auto kc = kube::Kubeconfig::load(kube::Env::process());
    if (!kc) return std::nullopt;
    const kube::ContextEntry* ctx = kc->find_context(kube_context);
    if (ctx == nullptr || ctx->namespace_.empty()) return std::nullopt;
    return ctx->namespace_;
}

}  // namespace

// Asks the API server for every namespace and puts the "All" entry before them; a 403 falls back
// to the context's own namespace as the single entry, without "All".
Result<std::vector<NamespaceData>> list_namespaces(std::string_view kube_context,
                                                   std::chrono::milliseconds timeout, std::stop_token stop,
                                                   std::size_t max_bytes) {
    auto client = get_kube_client(timeout, kube_context, stop);
    if (!client) return std::unexpected(std::move(client.error()));
    auto body = client->get_json("/api/v1/namespaces", stop, max_bytes);
    if (!body) {
        const kube::KubeError& e = body.error();
        // Cut short by the shutdown: nothing failed, and nobody reads the slot any more.
        if (stop.stop_requested()) return std::unexpected(e.to_error());
        // Logged even when the 403 fallback below then succeeds.
        VLOG_INFO(kTarget, "Loading namespaces failed: {}", e.message);
        // A user who may not list namespaces can still work in the one the context names.
        if (e.is_api_error() && e.http_status == 403)
            if (auto ns = context_namespace(kube_context))
                return std::vector<NamespaceData>{{*ns, *ns, false, false}};
        // Any other failure, or a 403 whose context names no namespace, goes back to the caller as
        // it is.
        return std::unexpected(e.to_error());
    }
    auto items = kube::parse_namespace_list(*body);
    // A body that does not parse is logged and returned with its own error.
    if (!items) {
        VLOG_INFO(kTarget, "Loading namespaces failed: {}", items.error().full());
        return std::unexpected(std::move(items.error()));
    }
    std::vector<NamespaceData> out;
    // One more for the "All" entry, which always comes first.
    out.reserve(items->size() + 1);
    out.push_back(NamespaceData::all());
    // A braced list is evaluated left to right, so item.name is copied into the first field before
    // it is moved into the second.
    for (auto& item : *items) out.push_back(NamespaceData{item.name, std::move(item.name), false, false});
    return out;
}

// Lists the pods of each given namespace with one client, in the order given, and appends them all
// to one vector; nothing here drops a pod that two entries both list, such as "All" and a single
// namespace.
Result<std::vector<PodData>> list_pods(std::string_view kube_context,
                                       const std::vector<NamespaceData>& namespaces,
                                       std::chrono::milliseconds timeout, std::stop_token stop,
                                       std::size_t max_bytes) {
    auto client = get_kube_client(timeout, kube_context, stop);
    if (!client) return std::unexpected(std::move(client.error()));
    std::vector<PodData> out;
    for (const NamespaceData& ns : namespaces) {
        // "All" has an empty namespace: "/api/v1/namespaces//pods" lists the pods of every one.
        auto body =
            client->get_json("/api/v1/namespaces/" + url_encode(ns.namespace_) + "/pods", stop, max_bytes);
        // The first failed request or parse ends the whole listing and drops the pods already
        // gathered; unlike list_namespaces, nothing is logged and a stop is not told apart.
        if (!body) return std::unexpected(body.error().to_error());
        auto items = kube::parse_pod_list(*body);
        if (!items) return std::unexpected(std::move(items.error()));
        for (auto& item : *items) {
            std::optional<DateTime> created;
            // A pod without a creation time keeps created empty.
            if (item.created_at) created = DateTime(*item.created_at);
            // Every pod starts unselected; its state comes from the phase text.
            out.push_back(PodData{created, std::move(item.name), std::move(item.namespace_), false,
                                  std::move(item.containers), from_pod_status(item.phase)});
        }
    }
    return out;
}

}  // namespace veltra
