#include "platform/text/regex.hpp"

#include <re2/re2.h>

#include <map>
#include <vector>

namespace veltra {

struct Regex::Impl {
    std::string pattern;
    std::unique_ptr<re2::RE2> re;
    std::vector<std::pair<int, std::string>> groups;
};

namespace {

// The rewrite, and for every byte written the place in `p` it came from (the 'P' that is put in
// counts as the '<' after it), so an error text can be given back in the caller's own words.
std::string rewrite(std::string_view p, std::vector<std::size_t>* from) {
    std::string out;
    out.reserve(p.size() + 4);
    auto put = [&](char c, std::size_t at) {
        out += c;
        if (from) from->push_back(at);
    };
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            put(c, i);
            ++i;
            put(p[i], i);
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            put(c, i);
            continue;
        }
        if (c == '[') {
            in_class = true;
            put(c, i);
            // A ']' right after '[' or '[^' is a literal member.
            for (char member : {'^', ']'}) {
                if (i + 1 < p.size() && p[i + 1] == member) {
                    ++i;
                    put(p[i], i);
                }
            }
            continue;
        }
        if (c == '(' && i + 3 < p.size() && p[i + 1] == '?' && p[i + 2] == '<' && p[i + 3] != '=' &&
            p[i + 3] != '!') {
            put('(', i);
            put('?', i + 1);
            put('P', i + 2);
            put('<', i + 2);
            i += 2;
            continue;
        }
        put(c, i);
    }
    return out;
}

// The engine's error text ends in the piece of the rewritten pattern it stumbled on; that piece
// is replaced by the same piece of the pattern as the caller wrote it.
std::string error_in_callers_words(const re2::RE2& re, std::string_view pattern, std::string_view rewritten,
                                   const std::vector<std::size_t>& from) {
    std::string text = re.error();
    const std::string& arg = re.error_arg();
    if (arg.empty() || !text.ends_with(arg)) return text;
    // Most pieces run to the end of the pattern (a group or class left open); others are found
    // where they first occur.
    const std::size_t at = rewritten.ends_with(arg) ? rewritten.size() - arg.size() : rewritten.find(arg);
    if (at == std::string_view::npos) return text;
    const std::size_t begin = from[at];
    const std::size_t end = from[at + arg.size() - 1] + 1;
    text.resize(text.size() - arg.size());
    text += pattern.substr(begin, end - begin);
    return text;
}

}  // namespace

std::string rewrite_named_groups(std::string_view p) {
    return rewrite(p, nullptr);
}

Result<Regex> Regex::compile(std::string_view pattern) {
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::string(pattern);
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    std::vector<std::size_t> from;
    std::string rewritten = rewrite(pattern, &from);
    impl->re = std::make_unique<re2::RE2>(rewritten, opts);
    if (!impl->re->ok())
        return std::unexpected(Error(error_in_callers_words(*impl->re, pattern, rewritten, from)));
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
