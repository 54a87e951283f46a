#pragma once
// One log reply of the fake API server: its query, the lines written from templates, and the writer
// that sends lines in chunks, honours limitBytes and a cut point, and notices a client that left.

#include <poll.h>

#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "wire.hpp"

namespace veltra::fake_kube {

// The pieces of a line template, so that pre-written lines are built without scanning the text again.
class LineTemplate {
  public:
    explicit LineTemplate(std::string_view text) {
        std::size_t lit = 0;
        for (std::size_t i = 0; i + 2 < text.size(); ++i) {
            if (text[i] == '{' && text[i + 2] == '}' && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
                parts_.push_back({std::string(text.substr(lit, i - lit)), text[i + 1]});
                i += 2;
                lit = i + 1;
            }
        }
        parts_.push_back({std::string(text.substr(lit)), 0});
    }

    void append(std::string& out, std::uint64_t n) const {
        for (const auto& p : parts_) {
            out += p.literal;
            if (p.placeholder == 'n') {
                append_number(out, n);
            } else if (p.placeholder == 'r') {
                std::uint64_t x = n * 0x9E3779B97F4A7C15ULL;
                x ^= x >> 29;
                append_number(out, x % 999 + 1);
            }
        }
    }

  private:
    static void append_number(std::string& out, std::uint64_t v) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
    struct Part {
        std::string literal;
        char placeholder;
    };
    std::vector<Part> parts_;
};

inline bool peer_gone(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

struct LogQuery {
    std::string container;
    bool follow = false;
    bool previous = false;
    bool timestamps = false;
    std::optional<std::int64_t> since_seconds;
    std::optional<std::int64_t> since_time_ns;
    std::optional<std::int64_t> tail_lines;
    std::optional<std::int64_t> limit_bytes;
};

// Returns the query or the message of a 400 reply, with the API server's texts.
std::expected<LogQuery, std::string> parse_log_query(const httplib::Request& req);

// Writes one log reply: the lines present at the request (after tailLines and the since filter), then,
// when following, new lines as they come until the container ends.
class LogWriter {
  public:
    static constexpr std::size_t kChunk = 64 * 1024;

    LogWriter(httplib::DataSink& sink, const LogQuery& q, std::optional<std::uint64_t> break_after)
        : sink_(sink), q_(q), break_after_(break_after) {
        out_.reserve(kChunk + 4096);
    }

    // false: stop writing (limit reached, cut point reached or the client is gone).
    bool line(std::int64_t t, auto&& append_text) {
        if (t < since_ns_) return true;
        if (q_.timestamps) {
            fmt_.append_seconds(out_, t, true);
            out_.push_back(' ');
        }
        append_text(out_);
        out_.push_back('\n');
        ++lines_;
        if (q_.limit_bytes && written_ + out_.size() >= static_cast<std::uint64_t>(*q_.limit_bytes)) {
            out_.resize(static_cast<std::size_t>(static_cast<std::uint64_t>(*q_.limit_bytes) - written_));
            flush();
            return false;
        }
        if (break_after_ && lines_ >= *break_after_) {
            flush();
            cut_ = true;
            return false;
        }
        if (out_.size() >= kChunk) return flush();
        return true;
    }

    bool flush() {
        if (out_.empty()) return !gone_;
        if (!sink_.write(out_.data(), out_.size())) gone_ = true;
        written_ += out_.size();
        out_.clear();
        return !gone_;
    }

    void set_since(std::int64_t ns) { since_ns_ = ns; }
    [[nodiscard]] bool cut() const { return cut_; }
    [[nodiscard]] bool gone() const { return gone_; }

  private:
    httplib::DataSink& sink_;
    const LogQuery& q_;
    std::optional<std::uint64_t> break_after_;
    std::int64_t since_ns_ = INT64_MIN;
    std::string out_;
    std::uint64_t written_ = 0;
    std::uint64_t lines_ = 0;
    bool cut_ = false;
    bool gone_ = false;
    TimeFormatter fmt_;
};

}  // namespace veltra::fake_kube
