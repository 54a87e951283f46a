#pragma once
// Text forms shared by the fake server's modules: JSON strings and API time stamps.

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::fake_kube {

// Formats many stamps fast: the date and time of day are recomputed only when the second changes.
class TimeFormatter {
  public:
    // "2006-01-02T15:04:05Z", or with `nanos` "2006-01-02T15:04:05.000000000Z".
    void append_seconds(std::string& out, std::int64_t ns, bool nanos);

  private:
    std::int64_t cached_sec_ = INT64_MIN;
    char cached_[19] = {};
};

std::string json_quote(std::string_view s);

}  // namespace veltra::fake_kube
