#pragma once
// The fake API server's replies: JSON shaped as the real API server writes it, the Status bodies of
// its errors, request paths and query values, and the secrets of basic authentication.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "scenario.hpp"

namespace veltra::fake_kube {

inline constexpr std::int64_t kNs = 1'000'000'000;

inline std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string base64(std::string_view in);
std::optional<std::string> unbase64(std::string_view in);
// Equal and not empty, compared in constant time.
bool same_secret(std::string_view a, std::string_view b);

// Members in the API server's order; `details` is left out when empty. The API server's encoder
// ends every object with a line feed, so a log reply that is a Status ends with a whole line.
std::string status_json(int code, std::string_view reason, std::string_view message,
                        std::string_view details);
std::string details_json(std::string_view name, std::string_view kind);
void reply_status(httplib::Response& res, int code, std::string_view reason, std::string_view message,
                  std::string_view details = {});
void reply_json(httplib::Response& res, std::string body);

std::string pod_json(const PodDef& p, std::uint64_t rv);
std::string namespace_json(const NamespaceDef& ns, std::uint64_t rv);

extern const char* const kApiResources;

// A reply that never ends: its head, then its piece again and again. Under /api a namespace list
// whose items never end, else a version file followed by comment lines without end.
struct EndlessReply {
    std::string content_type;
    std::string head;
    std::string piece;  // some 64 KiB
};
EndlessReply endless_reply(std::string_view path);

std::vector<std::string_view> split_path(std::string_view path);
std::string raw_query(const std::string& target);
// The API server's strconv rules for boolean and integer query values.
std::optional<bool> parse_bool(const std::string& v);
std::optional<std::int64_t> parse_int(const std::string& v);

}  // namespace veltra::fake_kube
