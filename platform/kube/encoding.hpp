#pragma once
// Base64 and RFC 3339 as the Kubernetes API and kubeconfig use them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/error.hpp"

namespace veltra::kube {

// Standard alphabet with padding; line breaks are skipped. Errors give the offending offset,
// never the data.
Result<std::string> decode_base64(std::string_view in);
std::string encode_base64(std::string_view in);

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2006-01-02T15:04:05Z", with an optional fraction and a "Z" or "+hh:mm" offset.
std::optional<TimePoint> parse_rfc3339(std::string_view s);

}  // namespace veltra::kube
