#pragma once
// The literal finder and the prefilter built on it. Needle finds one literal, case folded, many
// places at a time; LiteralFilter asks the pattern engine which literals a set of patterns cannot
// match without, so that a line holding none of them is never given to the full patterns. Kept
// inline: both run for every line searched.

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/ascii.hpp"
#include "platform/text/regex.hpp"

namespace veltra {

// How common a byte is in log text, from 0 (rare) up: the letters by their frequency in English,
// the blank and digits as the commonest. A literal is looked for by its two rarest bytes, so that
// few places pass the first test.
inline int byte_rank(unsigned char c) {
    static constexpr std::string_view kLetters = "zqjxkvbpygfwmucldrhsnioate";  // rarest first
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (auto at = kLetters.find(static_cast<char>(c)); at != std::string_view::npos)
        return 10 + static_cast<int>(at);
    if (c == ' ') return 40;
    if (c >= '0' && c <= '9') return 30;
    if (c >= 0x80) return 0;
    return 20;  // punctuation and control characters
}

// Case-insensitive (ASCII) search for one lower-case literal. Many places are tried at once by
// two of the literal's bytes, its rarest, with case folded (an OR with 0x20, which may let a few
// wrong bytes through, never loses a right one); the candidates are then compared in full.
class Needle {
  public:
    explicit Needle(std::string lower) : lower_(std::move(lower)) {
        const std::size_t m = lower_.size();
        if (m < 2) return;
        auto rank = [&](std::size_t i) { return byte_rank(static_cast<unsigned char>(lower_[i])); };
        std::size_t a = 0;
        for (std::size_t i = 1; i < m; ++i)
            if (rank(i) < rank(a)) a = i;
        std::size_t b = a == 0 ? 1 : 0;
        for (std::size_t i = 0; i < m; ++i)
            if (i != a && rank(i) < rank(b)) b = i;
        first_ = std::min(a, b);
        second_ = std::max(a, b);
    }

    bool found_in(std::string_view text) const { return find(text, 0) != std::string_view::npos; }

    // Where the literal first occurs at or after from, or npos.
    std::size_t find(std::string_view text, std::size_t from) const {
        const std::size_t m = lower_.size();
        if (m == 0) return from <= text.size() ? from : std::string_view::npos;
        if (text.size() < m || from > text.size() - m) return std::string_view::npos;
        const std::size_t last = text.size() - m;  // last possible start
        std::size_t at = from;
        if (m >= 2) {
            if (has_avx2())
                if (std::size_t i = find_avx2(text, at, last); i != std::string_view::npos) return i;
            return find_sse2(text, at, last);
        }
        const char* t = text.data();
        for (; at <= last; ++at)
            if (equal_folded(t + at)) return at;
        return std::string_view::npos;
    }

  private:
    static bool has_avx2() {
        static const bool yes = __builtin_cpu_supports("avx2");
        return yes;
    }

    // Tries the places [at, last] sixteen at a time; the end is one more block that overlaps the
    // one before. npos when the literal is not there.
    std::size_t find_sse2(std::string_view text, std::size_t at, std::size_t last) const {
        const char* t = text.data();
        const __m128i one = _mm_set1_epi8(static_cast<char>(lower_[first_] | 0x20));
        const __m128i two = _mm_set1_epi8(static_cast<char>(lower_[second_] | 0x20));
        const __m128i bit = _mm_set1_epi8(0x20);
        auto block = [&](std::size_t b, std::size_t skip) -> std::size_t {
            __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + b + first_)), bit);
            __m128i y = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + b + second_)), bit);
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, one), _mm_cmpeq_epi8(y, two))));
            mask &= ~((1u << skip) - 1);
            while (mask) {
                std::size_t i = b + static_cast<std::size_t>(__builtin_ctz(mask));
                if (equal_folded(t + i)) return i;
                mask &= mask - 1;
            }
            return std::string_view::npos;
        };
        for (; at + 16 <= last + 1; at += 16)
            if (auto i = block(at, 0); i != std::string_view::npos) return i;
        if (at <= last && last >= 15) return block(last - 15, at - (last - 15));
        for (; at <= last; ++at)
            if (equal_folded(t + at)) return at;
        return std::string_view::npos;
    }

    // The same, 32 places at a time, while whole blocks of 32 are left in [at, last]; `at` ends
    // where the rest begins, which is left to the caller.
    __attribute__((target("avx2"))) std::size_t find_avx2(std::string_view text, std::size_t& at,
                                                          std::size_t last) const {
        const char* t = text.data();
        const __m256i one = _mm256_set1_epi8(static_cast<char>(lower_[first_] | 0x20));
        const __m256i two = _mm256_set1_epi8(static_cast<char>(lower_[second_] | 0x20));
        const __m256i bit = _mm256_set1_epi8(0x20);
        for (; at + 32 <= last + 1; at += 32) {
            const auto* p = reinterpret_cast<const __m256i*>(t + at + first_);
            const auto* q = reinterpret_cast<const __m256i*>(t + at + second_);
            __m256i x = _mm256_or_si256(_mm256_loadu_si256(p), bit);
            __m256i y = _mm256_or_si256(_mm256_loadu_si256(q), bit);
            auto mask = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, one), _mm256_cmpeq_epi8(y, two))));
            while (mask) {
                std::size_t i = at + static_cast<std::size_t>(__builtin_ctz(mask));
                if (equal_folded(t + i)) return i;
                mask &= mask - 1;
            }
        }
        return std::string_view::npos;
    }

    bool equal_folded(const char* p) const {
        for (std::size_t i = 0; i < lower_.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(p[i]);
            if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
            if (c != static_cast<unsigned char>(lower_[i])) return false;
        }
        return true;
    }
    std::string lower_;
    std::size_t first_ = 0, second_ = 0;  // the two bytes tried first
};

// The literals a pattern cannot match without (found by the engine's own analysis): a line that
// holds none of them cannot match, so the full pattern is run only on lines that may match.
// Case is folded in ASCII only, so lines or literals with other characters skip the filter.
class LiteralFilter {
  public:
    explicit LiteralFilter(const std::vector<const Regex*>& patterns) : filter_(3) {
        re2::RE2::Options opts;
        opts.set_log_errors(false);
        for (const Regex* r : patterns) {
            int id = -1;
            if (filter_.Add(r->engine().pattern(), opts, &id) != re2::RE2::NoError) return;
        }
        std::vector<std::string> atoms;
        filter_.Compile(&atoms);
        std::vector<std::string> cores;
        for (const auto& a : atoms) {
            if (!is_ascii(a)) return;
            needles_.emplace_back(a);
            // The engine spells out every whitespace character around a word (" error",
            // "\terror", ...): the word alone is a quick first test for all of them.
            std::size_t b = 0, e = a.size();
            auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
            while (b < e && !word(a[b])) ++b;
            while (e > b && !word(a[e - 1])) --e;
            std::string core = b < e ? a.substr(b, e - b) : a;
            if (std::find(cores.begin(), cores.end(), core) == cores.end()) cores.push_back(std::move(core));
        }
        for (auto& c : cores) gates_.emplace_back(std::move(c));
        filter_.AllPotentials({}, &when_none_);
        usable_ = true;
    }

    // True when every pattern needs one of the literals: text without any of the gates (and all
    // ASCII) then matches none of them.
    bool needs_literal() const { return usable_ && when_none_.empty() && !gates_.empty(); }
    const std::vector<Needle>& gates() const { return gates_; }

    // Indices of the patterns that may match line; false when the filter cannot tell.
    bool candidates(std::string_view line, bool ascii, std::vector<int>& out) const {
        if (!usable_ || !ascii) return false;
        if (std::none_of(gates_.begin(), gates_.end(), [&](const Needle& g) { return g.found_in(line); })) {
            out = when_none_;  // the usual case: no literal at all
            return true;
        }
        thread_local std::vector<int> atoms;
        atoms.clear();
        for (std::size_t i = 0; i < needles_.size(); ++i)
            if (needles_[i].found_in(line)) atoms.push_back(static_cast<int>(i));
        if (atoms.empty())
            out = when_none_;
        else
            filter_.AllPotentials(atoms, &out);
        return true;
    }

  private:
    re2::FilteredRE2 filter_;
    std::vector<Needle> needles_;
    std::vector<Needle> gates_;   // each literal contains one of these
    std::vector<int> when_none_;  // what passes with no literal found: patterns that need none
    bool usable_ = false;
};

}  // namespace veltra
