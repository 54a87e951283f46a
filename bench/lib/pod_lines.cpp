/*
 * Builds pod-like log lines one at a time into a reused buffer: next() clears it, advances a fake
 * clock, writes the time stamp and then appends one of three shapes through json(), access() or
 * klog(). Every random choice comes from the single xorshift state rng_, so the order of draws
 * fixes the output. next() returns a reference to line_, which holds only until the following
 * call; write_pod_file feeds the generator to write_generated.
 */
#include "pod_lines.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "line_shapes.hpp"

#include <fmt/format.h>

namespace veltra::bench {

namespace {

constexpr std::string_view kPaths[] = {"/api/v1/orders", "/api/v1/users",  "/api/v2/cart/items", "/healthz",
                                       "/metrics",       "/api/v1/search", "/static/app.js",     "/login"};
// GET is listed three times, so half of all drawn methods are GET.
constexpr std::string_view kMethods[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE"};
constexpr std::string_view kAgents[] = {"curl/8.1.2", "Go-http-client/1.1", "kube-probe/1.29",
                                        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36"};
constexpr std::string_view kInfo[] = {"request handled", "cache refreshed",   "order placed",
                                      "user signed in",  "connection pooled", "batch flushed",
                                      "lease renewed"};
constexpr std::string_view kFiles[] = {"controller.go", "reconciler.go", "leaderelection.go",
                                       "shared_informer.go", "round_trippers.go"};

}  // namespace

// Multiplying by an odd constant and adding 7 spreads nearby seeds apart and gives seed 0 the
// state 7, since xorshift never leaves a zero state; clock_ns_ starts at a fixed instant in
// nanoseconds.
PodLines::PodLines(std::uint64_t seed)
    : rng_(seed * 0x9E3779B97F4A7C15ull + 7), clock_ns_(1714521600LL * 1'000'000'000) {}

std::uint64_t PodLines::draw() {
    return xorshift_draw(rng_);
}

// Each draw yields 16 hex digits, low nibble first; 32 digits take two draws, and 12 digits take
// one draw with its top four nibbles unused.
void PodLines::hex(std::size_t digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digits; i += 16) {
        std::uint64_t v = draw();
        for (std::size_t k = i; k < digits && k < i + 16; ++k, v >>= 4) line_ += kHex[v & 15];
    }
}

void PodLines::json(std::string_view level, std::string_view msg) {
    // Doubled braces are literal braces for fmt; the record stays open until the closing "}}" of
    // the last format.
    fmt::format_to(std::back_inserter(line_), R"({{"level":"{}","msg":"{}","trace_id":")", level, msg);
    hex(32);
    line_ += R"(","span_id":")";
    hex(16);
    fmt::format_to(std::back_inserter(line_), R"(","user_id":{},"latency_ms":{}.{:03},"bytes":{}}})",
                   draw() % 10'000'000, draw() % 900, draw() % 1000, draw() % 200'000);
}

void PodLines::access(bool error) {
    // Writes an address with its first octet fixed at 10, then the request line, whose path ends
    // in 12 random hex digits.
    fmt::format_to(std::back_inserter(line_), "10.{}.{}.{} - - \"{} {}/", draw() % 256, draw() % 256,
                   draw() % 256, kMethods[draw() % std::size(kMethods)], kPaths[draw() % std::size(kPaths)]);
    hex(12);
    fmt::format_to(std::back_inserter(line_),
                   " HTTP/1.1\" {} {} \"-\" \"{}\" {}.{:03} req_id=", error ? 502 : 200, draw() % 50'000,
                   kAgents[draw() % std::size(kAgents)], draw() % 3, draw() % 1000);
    hex(20);
}

void PodLines::klog(char severity, std::string_view msg) {
    // {:7} pads the thread number to seven columns; the source line number falls in 10..909.
    fmt::format_to(std::back_inserter(line_),
                   "{}0501 {:02}:{:02}:{:02}.{:06} {:7} {}:{}] \"{}\" pod=\"default/web-", severity,
                   draw() % 24, draw() % 60, draw() % 60, draw() % 1'000'000, 1 + draw() % 99999,
                   kFiles[draw() % std::size(kFiles)], 10 + draw() % 900, msg);
    hex(10);
    line_ += "\" uid=\"";
    hex(8);
    line_ += '-';
    // With the hex(8) before and the hex(12) after, this gives an 8-4-4-4-12 uid.
    for (int group = 0; group < 3; ++group) {
        hex(4);
        line_ += '-';
    }
    hex(12);
    line_ += '"';
}

const std::string& PodLines::next() {
    line_.clear();
    // Each line moves the clock forward by 0 to just under 2 ms, so time stamps never go
    // backwards.
    clock_ns_ += static_cast<std::int64_t>(draw() % 2'000'000);
    append_k8s_time(line_, clock_ns_);
    line_ += ' ';
    const unsigned kind = draw() % 1000;
    const std::string_view info = kInfo[draw() % std::size(kInfo)];
    switch (draw() % 3) {
        case 0:
            if (kind < 20)
                json("error", "upstream failed with error 503");
            else if (kind < 50)
                json("warn", "slow response from upstream");
            else if (kind < 60)
                json("info", "call hit a timeout after 30s");
            else
                json("info", info);
            break;
        case 1:
            // Lines with kind of 60 or more get no suffix here.
            access(kind < 20);
            if (kind < 20)
                line_ += " error upstream";
            else if (kind < 50)
                line_ += " warn slow";
            else if (kind < 60)
                line_ += " timeout ";
            break;
        default:
            if (kind < 20)
                klog('E', "sync failed: error from server");
            else if (kind < 50)
                klog('W', "warn: watch closed");
            else if (kind < 60)
                klog('I', "request timeout retried");
            else
                klog('I', info);
    }
    return line_;
}

void write_pod_file(const std::filesystem::path& path, std::size_t lines, std::uint64_t seed) {
    PodLines gen(seed);
    write_generated(path, lines, gen);
}

}  // namespace veltra::bench
