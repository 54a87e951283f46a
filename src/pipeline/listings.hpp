#pragma once
// Records of the namespace and pod listings, and the request that opens a Kubernetes log tab.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kube/client.hpp"
#include "platform/runtime/pending.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/error.hpp"

namespace veltra {

// One entry of the namespace list; the first entry, "All", stands for every namespace.
struct NamespaceData {
    std::string name;        // label: "All", else the namespace's name
    std::string namespace_;  // used in API requests; empty for "All"
    bool selected = false;
    bool is_all = false;

    static NamespaceData all() { return NamespaceData{"All", "", false, true}; }
    bool operator==(const NamespaceData&) const = default;
};

// A pod's condition, made from its status phase.
enum class PodState : std::uint8_t { Undefined = 0, Pending = 1, Running = 2, Terminated = 3, Succeeded = 4 };

// From the phase of a pod's status; none when the status or its phase is absent. Exact,
// case-sensitive names: "Pending", "Running", "Succeeded", "Failed" (Terminated); else Undefined.
PodState from_pod_status(std::optional<std::string_view> phase);

struct PodData {
    std::optional<DateTime> created_at;  // creation time, UTC
    std::string name;
    std::string namespace_;
    bool selected = false;
    std::vector<std::string> containers;  // in the order of the pod spec
    PodState state = PodState::Undefined;

    bool operator==(const PodData&) const = default;
};

// Carried by the bus from the pod list to the central panel.
struct LoadPodsData {
    std::vector<PodData> pods;
    std::int64_t since_seconds = 0;
    std::string kube_context;
    bool load_previous_logs = false;

    bool operator==(const LoadPodsData&) const = default;
};

// Debug texts for log records, e.g. PodData { created_at: None, name: "web", ... }.
std::string_view debug_text(PodState state);
std::string debug_text(const PodData& pod);
std::string debug_text(const LoadPodsData& data);

// How long a listing may wait for the API server.
inline constexpr std::chrono::milliseconds kListingTimeout{10'000};

using NamespacesResult = PendingResult<Result<std::vector<NamespaceData>>>;
using PodsResult = PendingResult<Result<std::vector<PodData>>>;

// The work of KubeSvc::get_namespaces and KubeSvc::get_pods, run there with kListingTimeout and the
// runtime's stop token, which ends every wait of a listing when the service shuts down.
// Namespaces: "All" first, then the cluster's namespaces in reply order; a user refused the list
// (403) whose context names a namespace gets that namespace alone. Pods: every entry's pods in
// entry order, or the first failure. A reply longer than max_bytes (kube::kMaxDocumentBytes,
// 512 MiB, in the program) fails the listing with a text that names the limit.
Result<std::vector<NamespaceData>> list_namespaces(std::string_view kube_context,
                                                   std::chrono::milliseconds timeout,
                                                   std::stop_token stop = {},
                                                   std::size_t max_bytes = kube::kMaxDocumentBytes);
Result<std::vector<PodData>> list_pods(std::string_view kube_context,
                                       const std::vector<NamespaceData>& namespaces,
                                       std::chrono::milliseconds timeout, std::stop_token stop = {},
                                       std::size_t max_bytes = kube::kMaxDocumentBytes);

}  // namespace veltra
