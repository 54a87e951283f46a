#pragma once
// The small TOML document on the maker's site that names the latest published release.

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/runtime/pending.hpp"
#include "platform/text/error.hpp"

namespace veltra {

struct VersionInfo {
    std::string current;
    std::optional<std::string> msg;

    bool operator==(const VersionInfo&) const = default;
};

using VersionResult = PendingResult<Result<VersionInfo>>;

// Where the version file is fetched from. Trusted roots in PEM replace the system store when set.
struct VersionSource {
    std::string url;
    std::optional<std::string> ca_pem;
};

// The site's /static/version.toml with the system's roots (test builds may redirect it, see
// version_file.cpp).
VersionSource default_version_source();

// Reads a version file: "current" (a string) is required, "msg" (a string) optional, any other key
// is ignored; a TOML error, a missing "current" or a value of another type is an error.
Result<VersionInfo> read_version_file(std::string_view text);

// The most of the version file that is read. The file holds a few lines; a reply that goes on past
// this ends the fetch, which then fails.
inline constexpr std::size_t kMaxVersionFileBytes = 64 * 1024;

// GETs the version file and reads it; `on_body` runs once the body has arrived, before it is read.
// `stop` ends the request at once. A body longer than kMaxVersionFileBytes fails the fetch.
Result<VersionInfo> fetch_version_file(const VersionSource& source, const std::function<void()>& on_body,
                                       std::stop_token stop);

}  // namespace veltra
