/*
 * Decodes and encodes standard padded Base64 and parses RFC 3339 timestamps into UTC time points.
 * Decoding fills four-symbol groups, skips line breaks anywhere, accepts padding only in the final
 * group and reports errors by byte offset alone. Encoding writes whole three-byte groups, then a
 * padded tail. Time parsing reads fields at fixed positions, then an optional fraction and a
 * required zone, and subtracts the zone's offset.
 */
#include "platform/kube/encoding.hpp"

#include <fmt/format.h>

#include <array>

namespace veltra::kube {

namespace {

// Indexed by a 6-bit value from 0 to 63; digit() below is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one symbol back to its 6-bit value, or -1 for any byte outside the alphabet. '=' is handled
// by decode_base64 before this is called.
int digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Reads exactly two ASCII digits at offset at. It returns false and leaves out untouched when
// fewer than two bytes remain or either byte is not a digit, so callers may probe near the end
// without checking the size first.
bool two_digits(std::string_view s, size_t at, int& out) {
    if (at + 2 > s.size()) return false;
    unsigned char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    out = (a - '0') * 10 + (b - '0');
    return true;
}

}  // namespace

Result<std::string> decode_base64(std::string_view in) {
    std::string out;
    // Three bytes for every four symbols; line breaks only make this more than needed.
    out.reserve(in.size() / 4 * 3);
    std::array<int, 4> quad{};
    int n = 0, pad = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            // Padding only completes the last group.
            if (n < 2) return fail(fmt::format("illegal base64 data at input byte {}", i));
            // A '=' counts as a zero symbol so the group still fills to four; pad then tells how
            // many of its three bytes to drop.
            ++pad;
            quad[n++] = 0;
        } else {
            int d = digit(c);
            // A symbol after any '=' fails, so "AB=C" stops at byte 3.
            if (d < 0 || pad > 0) return fail(fmt::format("illegal base64 data at input byte {}", i));
            quad[n++] = d;
        }
        if (n == 4) {
            // For "TWE=" the values are 19, 22, 4 and 0, so v = 5071104, giving bytes 77 and 97
            // ("Ma"). The third byte is dropped because pad is 1.
            unsigned v = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
            out += static_cast<char>(v >> 16);
            if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
            if (pad < 1) out += static_cast<char>(v & 0xFF);
            n = 0;
            if (pad > 0) {
                // Nothing but line breaks may follow the padded group.
                for (size_t j = i + 1; j < in.size(); ++j)
                    if (in[j] != '\r' && in[j] != '\n')
                        return fail(fmt::format("illegal base64 data at input byte {}", j));
                return out;
            }
        }
    }
    // An unpadded, unfinished group such as "TWE" fails at offset 3, the input length.
    if (n != 0) return fail(fmt::format("illegal base64 data at input byte {}", in.size()));
    return out;
}

std::string encode_base64(std::string_view in) {
    std::string out;
    // Every started group of three bytes becomes four symbols, so 4 bytes give 8.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                     (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two symbols and "==", and two leftover bytes give three symbols and
    // "=". For "M" (77): 77 >> 2 = 19 gives 'T', (77 << 4) & 63 = 16 gives 'Q', so the result is
    // "TQ==".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    // The shortest accepted form, with date, time and "Z", is twenty bytes, so the fixed reads up
    // to index 18 cannot run past the end.
    if (s.size() < 20) return std::nullopt;
    int y1, y2, mo, d, h, mi, se;
    if (!two_digits(s, 0, y1) || !two_digits(s, 2, y2) || s[4] != '-' || !two_digits(s, 5, mo) ||
        s[7] != '-' || !two_digits(s, 8, d) || (s[10] != 'T' && s[10] != 't') || !two_digits(s, 11, h) ||
        s[13] != ':' || !two_digits(s, 14, mi) || s[16] != ':' || !two_digits(s, 17, se))
        return std::nullopt;
    // The year comes from two two-digit halves: 20 and 06 make 2006. ok() rejects dates such as
    // February 30, and a second of 60 is refused below.
    year_month_day ymd{year(y1 * 100 + y2), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    size_t at = 19;
    nanoseconds frac{0};
    if (at < s.size() && s[at] == '.') {
        ++at;
        size_t start = at;
        long long ns = 0;
        int digits = 0;
        // Digits past the ninth are consumed but dropped, which truncates to nanoseconds. ".5"
        // gives 5, which the loop below scales by 10^8 to 500000000 ns.
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (digits < 9) {
                ns = ns * 10 + (s[at] - '0');
                ++digits;
            }
            ++at;
        }
        // A '.' with no digit after it fails.
        if (at == start) return std::nullopt;
        for (; digits < 9; ++digits) ns *= 10;
        frac = nanoseconds(ns);
    }
    // A zone is required; a time without "Z" or an offset fails.
    if (at >= s.size()) return std::nullopt;
    minutes offset{0};
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        // Only the exact "+hh:mm" form passes. The at + 3 test makes sure the colon exists before
        // it is read.
        if (!two_digits(s, at + 1, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
            !two_digits(s, at + 4, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = hours(oh) + minutes(om);
        if (s[at] == '-') offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    // Any bytes after the zone fail.
    if (at != s.size()) return std::nullopt;
    TimePoint tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + frac;
    // Subtracting the offset gives UTC: "15:04:05+02:00" becomes 13:04:05 UTC.
    return tp - offset;
}

}  // namespace veltra::kube
