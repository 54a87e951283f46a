#pragma once
// Reading Kubernetes API bodies (simdjson) into plain records: the fields the listings, the log
// streams and error replies use, nothing more. A body that is not JSON, or whose known fields
// have the wrong types, is an error with a readable text.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/error.hpp"

namespace veltra::kube {

struct NamespaceItem {
    std::string name;  // metadata.name, else metadata.generateName, else empty
};

struct PodItem {
    std::string name;  // metadata.name, else metadata.generateName, else empty
    std::string namespace_;
    std::optional<std::chrono::sys_seconds> created_at;  // metadata.creationTimestamp
    bool has_spec = false;
    std::vector<std::string> containers;  // spec.containers[].name in order (no init or ephemeral ones)
    std::optional<std::string> phase;     // status.phase; nullopt when status or phase is absent
};

Result<std::vector<NamespaceItem>> parse_namespace_list(std::string_view json);
Result<std::vector<PodItem>> parse_pod_list(std::string_view json);
Result<PodItem> parse_pod(std::string_view json);

// The API server's Status object. Every member is optional; code is 0 when absent.
struct ApiStatus {
    std::optional<std::string> status;  // "Success" or "Failure"
    std::uint16_t code = 0;
    std::optional<std::string> message;
    std::optional<std::string> reason;
    bool has_details = false;
};

// The text as a Status: an object whose known members have their types, with "status" (when
// present) "Success" or "Failure" (unknown members are ignored, a repeated member fails), or an
// array read positionally as status, code, message, reason, details. nullopt when the text is not
// such a value.
std::optional<ApiStatus> parse_api_status(std::string_view json);

}  // namespace veltra::kube
