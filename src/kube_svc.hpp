#pragma once
// Cluster and I/O service, the worker queue's messages and a tab's search state.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/color.hpp"
#include "platform/text/regex.hpp"
#include "platform/text/uuid.hpp"

namespace veltra {

// A search the user keeps in the settings.
struct SavedSearch {
    Uuid id;
    std::string name;
    Regex query;
    Color32 color;
    char32_t icon = U'\u23FA';
    bool default_ = false;  // apply to every new log tab
    bool editing = false;   // edit mode of its row in the saved-searches menu; never stored

    SavedSearch clone() const { return *this; }  // the compiled pattern is shared, not recompiled
};

// ---- listings data ----
// Records of the namespace and pod listings, and the request that opens a Kubernetes log tab.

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
    std::optional<std::chrono::sys_seconds> created_at;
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
// ---- end of listings data ----

class Runtime;

// The cluster and I/O service: owns the runtime on which every background task runs. One per
// program; dropping it stops and joins everything it started.
class KubeSvc {
public:
    KubeSvc();
    ~KubeSvc();
    KubeSvc(const KubeSvc&) = delete;
    KubeSvc& operator=(const KubeSvc&) = delete;

private:
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace veltra
