#pragma once
// The one regular-expression type of the program: an RE2 pattern compiled once and shared
// between threads (compiled patterns are immutable and thread-safe).
// RE2 of this Debian release only knows (?P<name>...) groups; compile() rewrites (?<name>...).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/error.hpp"

namespace re2 {
class RE2;
}

namespace veltra {

class Regex {
  public:
    // Compiles with default flags; the engine's error text comes back as the Error message.
    static Result<Regex> compile(std::string_view pattern);

    // The pattern text as the caller gave it (before the group-syntax rewrite).
    const std::string& pattern() const;

    // Unanchored search anywhere in text.
    bool is_match(std::string_view text) const;

    // Named groups in the order they appear in the pattern: (group index, name).
    const std::vector<std::pair<int, std::string>>& named_groups() const;
    int group_count() const;

    // Unanchored search; on a match, element 0 is the whole match and element i group i
    // (nullopt for a group that did not take part). Views point into text.
    std::optional<std::vector<std::optional<std::string_view>>> captures(std::string_view text) const;

    const re2::RE2& engine() const;

    // True when both share one compiled pattern.
    bool same_object(const Regex& other) const { return impl_ == other.impl_; }

  private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// "(?<name>" -> "(?P<name>", leaving "(?<=" / "(?<!" and escaped parentheses alone.
std::string rewrite_named_groups(std::string_view pattern);

}  // namespace veltra
