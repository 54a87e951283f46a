#include "platform/text/regex.hpp"

#include <re2/re2.h>

#include <map>

namespace veltra {

struct Regex::Impl {
    std::string pattern;
    std::unique_ptr<re2::RE2> re;
    std::vector<std::pair<int, std::string>> groups;
};

std::string rewrite_named_groups(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 4);
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            out += c;
            out += p[++i];
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            out += c;
            continue;
        }
        if (c == '[') {
            in_class = true;
            out += c;
            // A ']' right after '[' or '[^' is a literal member.
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            continue;
        }
        if (c == '(' && i + 3 < p.size() && p[i + 1] == '?' && p[i + 2] == '<' && p[i + 3] != '=' &&
            p[i + 3] != '!') {
            out += "(?P<";
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

Result<Regex> Regex::compile(std::string_view pattern) {
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::string(pattern);
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    std::string rewritten = rewrite_named_groups(pattern);
    impl->re = std::make_unique<re2::RE2>(rewritten, opts);
    if (!impl->re->ok()) return std::unexpected(Error(impl->re->error()));
    std::map<int, std::string> by_index;
    for (const auto& [name, idx] : impl->re->NamedCapturingGroups()) by_index[idx] = name;
    for (auto& [idx, name] : by_index) impl->groups.emplace_back(idx, std::move(name));
    Regex r;
    r.impl_ = std::move(impl);
    return r;
}

const std::string& Regex::pattern() const {
    return impl_->pattern;
}

bool Regex::is_match(std::string_view text) const {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *impl_->re);
}

const std::vector<std::pair<int, std::string>>& Regex::named_groups() const {
    return impl_->groups;
}

int Regex::group_count() const {
    return impl_->re->NumberOfCapturingGroups();
}

std::optional<std::vector<std::optional<std::string_view>>> Regex::captures(std::string_view text) const {
    int n = impl_->re->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
    re2::StringPiece input(text.data(), text.size());
    if (!impl_->re->Match(input, 0, input.size(), re2::RE2::UNANCHORED, sub.data(), n)) return std::nullopt;
    std::vector<std::optional<std::string_view>> out;
    out.reserve(sub.size());
    for (const auto& s : sub) {
        if (s.data() == nullptr)
            out.emplace_back(std::nullopt);
        else
            out.emplace_back(std::string_view(s.data(), s.size()));
    }
    return out;
}

const re2::RE2& Regex::engine() const {
    return *impl_->re;
}

}  // namespace veltra
