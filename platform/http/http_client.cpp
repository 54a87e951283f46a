/*
 * Performs blocking HTTP GET requests with libcurl and decodes text bodies to UTF-8. The body is
 * either collected or passed to stream handlers. get() and stream() set up a Transfer and call
 * run(). run() builds the target, configures an easy handle whose callbacks write into that
 * Transfer, and polls a private multi handle. Polling ends when libcurl finishes, a stop is
 * requested or a time-out passes. run() then reads the Transfer's flags to pick the outcome.
 * get_text() adds redirect following and runs decode_text() on the collected body.
 */
#include "platform/http/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "platform/http/curl_handle.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace veltra::http {

std::string redact_userinfo(std::string_view url) {
    // Done on the text, not through a parser: an address too broken to parse is hidden as well,
    // and a password with an unencoded "#", "/", "?" or "@" must not end the user info early. The
    // user info is all before the last "@", as a parser of an authority takes it.
    const std::size_t scheme_end = url.find("://");
    const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t at = url.rfind('@');
    // With no '@', or with the last '@' before "://", the URL is returned unchanged.
    if (at == std::string_view::npos || at < authority) return std::string(url);
    const std::string_view info = url.substr(authority, at - authority);
    const std::size_t colon = info.find(':');
    // "user:password" keeps the user; a lone part may itself be a token, and goes whole.
    const std::string_view kept =
        colon == std::string_view::npos ? std::string_view() : info.substr(0, colon + 1);
    if (kept.find_first_of("/?#") != std::string_view::npos)
        return std::string(url.substr(0, authority)) + "xxxxx" + std::string(url.substr(at));
    return std::string(url.substr(0, authority)) + std::string(kept) + "xxxxx" + std::string(url.substr(at));
}

namespace {

using Clock = std::chrono::steady_clock;

// over_body_limit() recognises the error by this text, so changing it changes that test as well.
constexpr std::string_view kOverLimit = "the reply is larger than the limit of ";

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// State of one transfer, reached from libcurl's callbacks.
struct Transfer {
    const Request* req = nullptr;
    const StreamHandlers* handlers = nullptr;  // null: the body is collected
    CURL* easy = nullptr;
    Response resp;
    // Set once the final head is complete. Later header lines are trailers, and error messages
    // then speak of reading the reply.
    bool head_done = false;
    bool declined = false;
    bool over_limit = false;  // the body passed req->max_body_bytes
    // Updated by every header and body callback; the read time-out measures silence from here.
    Clock::time_point last_rx;
    Clock::time_point sent_at;  // when the request went out: the whole-reply limit counts from here
    // libcurl writes its detailed message here, and reason() prefers it to the code's generic
    // text.
    char errbuf[CURL_ERROR_SIZE] = {};
};

size_t on_header(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    t->last_rx = Clock::now();
    if (t->head_done) return len;  // trailers of a chunked body
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim reply, a redirect being followed, or the final one.
        t->resp.headers.clear();
        return len;
    }
    line = trim_space(line);
    // A non-blank line is a header, and a line without ':' is dropped. The blank line that ends a
    // head falls through below.
    if (!line.empty()) {
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
            t->resp.headers.push_back({std::string(trim_space(line.substr(0, colon))),
                                       std::string(trim_space(line.substr(colon + 1)))});
        return len;
    }
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // A 1xx head is followed by another, so it is not final.
    if (code < 200) return len;
    // A redirect with Location is followed by libcurl when enabled, so its head is skipped. A 3xx
    // without Location is final.
    if (t->req->follow_redirects && code >= 300 && code < 400 && t->resp.header("location")) return len;
    t->resp.status = code;
    t->head_done = true;
    // Returning fewer bytes than given makes libcurl abort. The declined flag lets run() report
    // Declined instead of the write error.
    if (t->handlers && t->handlers->on_response && !t->handlers->on_response(t->resp)) {
        t->declined = true;
        return 0;  // makes libcurl drop the transfer
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    t->last_rx = Clock::now();
    if (t->handlers) {
        if (t->handlers->on_chunk) t->handlers->on_chunk(std::string_view(data, len));
    } else {
        const std::optional<std::size_t>& limit = t->req->max_body_bytes;
        // The room left is the limit minus what is stored, floored at zero, so nothing wraps. With
        // a limit of 10 and 8 bytes stored, a 2-byte chunk passes and a 3-byte one is refused.
        if (limit && len > *limit - std::min(*limit, t->resp.body.size())) {
            t->over_limit = true;
            return 0;  // makes libcurl drop the transfer
        }
        t->resp.body.append(data, len);
    }
    return len;
}

// Runs once the connection (and TLS) stands, right before the request goes out: the read and
// whole-reply time-outs count from here, the connect time-out covered what came before.
int on_connected(void* ud, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(ud);
    t->last_rx = t->sent_at = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Owner of a CURLU parse handle.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* s = nullptr;
    // An absent or failed part gives an empty string; libcurl's copy is freed after it is copied.
    if (curl_url_get(u, part, &s, flags) != CURLUE_OK || !s) return {};
    std::string out(s);
    curl_free(s);
    return out;
}

// The URL to ask for and the extra entries that keep the connection on the original address
// when the certificate is checked against another name.
struct Target {
    std::string url;
    std::string connect_to;  // empty: none
    std::string host_header;
};

Result<Target> target_for(const Request& req) {
    Target t{req.url, {}, {}};
    if (req.tls.server_name.empty()) return t;
    UrlPtr u(curl_url());
    if (!u) return fail("out of memory");
    if (curl_url_set(u.get(), CURLUPART_URL, req.url.c_str(), 0) != CURLUE_OK)
        return fail(fmt::format("\"{}\" is not a valid URL", redact_userinfo(req.url)));
    const std::string host = url_part(u.get(), CURLUPART_HOST);
    // The defaulted port feeds the connect-to entry, which needs a number. The explicit one puts a
    // port in Host only when the URL had one.
    const std::string port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const std::string explicit_port = url_part(u.get(), CURLUPART_PORT);
    if (host.empty() || port.empty())
        return fail(fmt::format("\"{}\" is not a valid URL", redact_userinfo(req.url)));
    if (curl_url_set(u.get(), CURLUPART_HOST, req.tls.server_name.c_str(), 0) != CURLUE_OK)
        return fail(fmt::format("\"{}\" is not a valid TLS server name", req.tls.server_name));
    t.url = url_part(u.get(), CURLUPART_URL);
    const std::string named_host = url_part(u.get(), CURLUPART_HOST);
    t.connect_to = fmt::format("{}:{}:{}:{}", named_host, port, host, port);
    t.host_header = explicit_port.empty() ? host : host + ":" + explicit_port;
    return t;
}

// Applies every option of req; the lists must outlive the transfer.
Result<void> configure(CURL* h, const Request& req, const Target& target, Transfer& t, CurlList& headers,
                       CurlList& connect_to) {
    CURLcode rc = CURLE_OK;
    // Keeps the first failing option's code and skips the rest, so one check after a batch reports
    // that first failure.
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
    };
    set(CURLOPT_URL, target.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_ERRORBUFFER, t.errbuf);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_PREREQFUNCTION, &on_connected);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer dropped while a name is still being resolved must not wait for the resolver.
    set(CURLOPT_QUICK_EXIT, 1L);
#endif
    if (req.follow_redirects) {
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 10L);
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    // Values below 1 ms are raised to 1, because 0 would ask libcurl for its default time-out.
    if (req.connect_timeout)
        set(CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(std::max<long long>(1, req.connect_timeout->count())));
    if (req.proxy) {
        set(CURLOPT_PROXY, req.proxy->c_str());
        // The caller chose the proxy for this host; no_proxy must not second-guess it.
        set(CURLOPT_NOPROXY, "");
    }

    const TlsSettings& tls = req.tls;
    if (tls.insecure_skip_verify) {
        set(CURLOPT_SSL_VERIFYPEER, 0L);
        set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (tls.ca_pem) {
        // CURL_BLOB_COPY makes libcurl copy the bytes, so the local blob may end after the call.
        // Clearing CAINFO and CAPATH leaves only the given PEM for verification.
        curl_blob blob{const_cast<char*>(tls.ca_pem->data()), tls.ca_pem->size(), CURL_BLOB_COPY};
        set(CURLOPT_CAINFO_BLOB, &blob);
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // A client certificate is used only when both certificate and key are given; either one alone
    // is ignored.
    if (tls.client_cert_pem && tls.client_key_pem) {
        curl_blob cert{const_cast<char*>(tls.client_cert_pem->data()), tls.client_cert_pem->size(),
                       CURL_BLOB_COPY};
        curl_blob key{const_cast<char*>(tls.client_key_pem->data()), tls.client_key_pem->size(),
                      CURL_BLOB_COPY};
        set(CURLOPT_SSLCERTTYPE, "PEM");
        set(CURLOPT_SSLCERT_BLOB, &cert);
        set(CURLOPT_SSLKEYTYPE, "PEM");
        set(CURLOPT_SSLKEY_BLOB, &key);
    }
    if (rc != CURLE_OK) return fail(fmt::format("could not set up the request: {}", curl_easy_strerror(rc)));

    // The && chain stops appending after the first failed allocation.
    bool ok = true;
    if (!target.host_header.empty()) ok = ok && headers.append(("Host: " + target.host_header).c_str());
    for (const Header& hd : req.headers) {
        if (hd.value.empty())
            ok = ok && headers.append((hd.name + ";").c_str());  // libcurl's form of an empty value
        else
            ok = ok && headers.append((hd.name + ": " + hd.value).c_str());
    }
    if (!target.connect_to.empty()) ok = ok && connect_to.append(target.connect_to.c_str());
    if (!ok) return fail("out of memory");
    set(CURLOPT_HTTPHEADER, headers.get());
    // CONNECT_TO is set only when target_for() produced an entry.
    if (connect_to.get()) set(CURLOPT_CONNECT_TO, connect_to.get());
    if (rc != CURLE_OK) return fail(fmt::format("could not set up the request: {}", curl_easy_strerror(rc)));
    return {};
}

struct Wake {
    CURLM* multi;
    void operator()() const noexcept { curl_multi_wakeup(multi); }
};

std::string reason(const Transfer& t, CURLcode rc) {
    if (t.errbuf[0]) return t.errbuf;
    return curl_easy_strerror(rc);
}

// Drives one transfer to its end on this thread.
Result<StreamEnd> run(const Request& req, Transfer& t, std::stop_token stop) {
    // Locals are destroyed in reverse order. The stop callback goes first, then Detach removes the
    // easy handle, and only then are the multi handle, the lists and the easy handle freed.
    auto target = target_for(req);
    if (!target)
        return std::unexpected(
            target.error().context(fmt::format("request to {} failed", redact_userinfo(req.url))));
    auto easy = CurlEasy::create();
    if (!easy) return std::unexpected(easy.error());
    t.req = &req;
    t.easy = easy->get();
    CurlList headers, connect_to;
    if (auto ok = configure(easy->get(), req, *target, t, headers, connect_to); !ok)
        return std::unexpected(
            ok.error().context(fmt::format("request to {} failed", redact_userinfo(req.url))));

    auto multi = CurlMulti::create();
    if (!multi) return std::unexpected(multi.error());
    CURLM* m = multi->get();
    if (curl_multi_add_handle(m, easy->get()) != CURLM_OK) return fail("could not start the request");
    // Runs on every return after the add, so the easy handle is never still attached when the
    // multi handle is cleaned up.
    struct Detach {
        CURLM* m;
        CURL* e;
        ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{m, easy->get()};
    // Declared after the multi handle so it is gone before the handle is cleaned up.
    std::optional<std::stop_callback<Wake>> wake;
    // The stop callback wakes curl_multi_poll from another thread, so a stop is seen without
    // waiting out the poll.
    if (stop.stop_possible()) wake.emplace(stop, Wake{m});

    auto failed = [&](std::string why) {
        // Before the head arrives, errors read "request … failed"; after it, "reading the reply …
        // failed".
        return fail(t.head_done
                        ? fmt::format("reading the reply from {} failed: {}", redact_userinfo(req.url), why)
                        : fmt::format("request to {} failed: {}", redact_userinfo(req.url), why));
    };

    // Until on_connected resets them, both marks count from here, so the read and total limits
    // also bound connecting.
    t.last_rx = t.sent_at = Clock::now();
    for (;;) {
        if (stop.stop_requested()) return StreamEnd::Stopped;
        int running = 0;
        CURLMcode mc = curl_multi_perform(m, &running);
        if (mc != CURLM_OK) return failed(curl_multi_strerror(mc));
        if (running == 0) break;
        // Checked again after perform, so a stop that arrived meanwhile returns without another
        // poll.
        if (stop.stop_requested()) return StreamEnd::Stopped;
        // Without a read limit this waits until a socket or one of libcurl's own timers needs
        // attention, or until a stop request wakes it.
        int wait_ms = 60'000;
        // One reading of the clock for both limits: a reply that never began is told as silent.
        const auto now = Clock::now();
        if (req.read_timeout) {
            auto idle = now - t.last_rx;
            if (idle >= *req.read_timeout)
                return failed(fmt::format("no data received for {} ms", req.read_timeout->count()));
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*req.read_timeout - idle).count();
            // A 5000 ms limit with 1200.3 ms idle gives ceil 3800 ms, clamped to 1..60000, so the
            // poll wakes as the limit would pass.
            wait_ms = static_cast<int>(std::clamp<long long>(left, 1, wait_ms));
        }
        if (req.total_timeout) {
            auto spent = now - t.sent_at;
            if (spent >= *req.total_timeout)
                return failed(fmt::format("no complete reply within {} ms", req.total_timeout->count()));
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*req.total_timeout - spent).count();
            // The total limit can only shorten the wait, since the clamp's upper bound is the wait
            // chosen so far.
            wait_ms = static_cast<int>(std::clamp<long long>(left, 1, wait_ms));
        }
        mc = curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
        if (mc != CURLM_OK) return failed(curl_multi_strerror(mc));
    }

    CURLcode rc = CURLE_OK;
    int left = 0;
    // Drains every message; the transfer's result is taken from its DONE message.
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    }
    // Checked before rc: a declined head or an exceeded limit reaches libcurl as a write error,
    // and these flags report the real cause instead.
    if (t.declined) return StreamEnd::Declined;
    if (t.over_limit) return failed(std::string(kOverLimit) + byte_size_text(*req.max_body_bytes));
    if (rc != CURLE_OK) return failed(reason(t, rc));
    if (!t.head_done) {
        // A reply without a blank line after its head (HTTP/0.9 or a cut head) still counts
        // only if libcurl saw a status.
        long code = 0;
        curl_easy_getinfo(easy->get(), CURLINFO_RESPONSE_CODE, &code);
        if (code == 0) return failed("the server sent no reply");
        t.resp.status = code;
        t.head_done = true;
    }
    // Eof also covers non-2xx statuses; callers read resp.status.
    return StreamEnd::Eof;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] charset decoding
// ---------------------------------------------------------------------------------------------

// windows-1252 differs from ISO-8859-1 only in 0x80..0x9F.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_cp1252(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (unsigned char c : s) {
        if (c >= 0x80 && c < 0xA0)
            append_utf8(out, kCp1252High[c - 0x80]);
        else
            append_utf8(out, c);
    }
    return out;
}

// Reads 16-bit units in the given byte order. A high and a low surrogate combine: D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string decode_utf16(std::string_view s, bool big_endian) {
    std::string out;
    out.reserve(s.size());
    auto unit = [&](size_t i) -> char16_t {
        auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        return big_endian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    };
    size_t i = 0;
    while (i + 1 < s.size()) {
        char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < s.size()) {
                char16_t lo = unit(i);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    i += 2;
                    append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
                    continue;
                }
            }
            // A high surrogate without a low one becomes U+FFFD, and the unit after it is read on
            // its own.
            append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    if (i < s.size()) append_utf8(out, 0xFFFD);  // odd trailing byte
    return out;
}

// Finds the first ';'-separated parameter named charset, in any case, strips quotes and lowercases
// the value: "text/html; Charset=\"UTF-8\"" gives "utf-8". With none, the result is empty.
std::string charset_of(std::string_view content_type) {
    size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        size_t next = rest.find(';');
        std::string_view param = trim_space(rest.substr(0, next));
        auto eq = param.find('=');
        if (eq != std::string_view::npos && iequals(trim_space(param.substr(0, eq)), "charset")) {
            std::string_view v = trim_space(param.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            std::string out(trim_space(v));
            std::transform(out.begin(), out.end(), out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return out;
        }
        // next is relative to rest, so it is shifted back to an offset in content_type.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return {};
}

bool is_latin1_label(std::string_view l) {
    static constexpr std::string_view labels[] = {
        "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
        "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
        "us-ascii",       "windows-1252", "x-cp1252"};
    return std::find(std::begin(labels), std::end(labels), l) != std::end(labels);
}

}  // namespace

// Matches on the message text built in run(), so it also holds after context has been added to the
// error.
bool over_body_limit(const Error& e) {
    return e.full().find(kOverLimit) != std::string::npos;
}

// Uses the largest unit that divides exactly: 3072 gives "3 KiB", 1536 gives "1536 bytes".
std::string byte_size_text(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = kKiB * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
    return fmt::format("{} bytes", bytes);
}

// The first match wins, ignoring case; later duplicates are not seen.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const Header& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

// A stop becomes an error because a Response has no place for it. Declined needs handlers, so it
// cannot occur here.
Result<Response> get(const Request& req, std::stop_token stop) {
    Transfer t;
    auto end = run(req, t, std::move(stop));
    if (!end) return std::unexpected(end.error());
    if (*end == StreamEnd::Stopped)
        return fail(fmt::format("request to {} was stopped", redact_userinfo(req.url)));
    return std::move(t.resp);
}

// handlers must outlive the call; every callback runs on this thread inside run().
Result<StreamEnd> stream(const Request& req, const StreamHandlers& handlers, std::stop_token stop) {
    Transfer t;
    t.handlers = &handlers;
    return run(req, t, std::move(stop));
}

Result<TextResponse> get_text(const Request& req, std::stop_token stop) {
    // A published document may move; following redirects is what every browser-like client does.
    Request r = req;
    r.follow_redirects = true;
    auto resp = get(r, std::move(stop));
    if (!resp) return std::unexpected(resp.error());
    auto ct = resp->header("content-type");
    // A missing Content-Type means no charset, so the body is read as UTF-8 unless it starts with
    // a byte order mark.
    return TextResponse{resp->status, decode_text(resp->body, ct.value_or(""))};
}

std::string decode_text(std::string_view body, std::string_view content_type) {
    // A leading byte order mark wins over any declared charset and is removed.
    if (body.starts_with("\xEF\xBB\xBF")) return to_valid_utf8(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
    if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
    const std::string cs = charset_of(content_type);
    if (is_latin1_label(cs)) return decode_cp1252(body);
    // A bare "utf-16" without a byte order mark is read little-endian.
    if (cs == "utf-16le" || cs == "utf-16") return decode_utf16(body, false);
    if (cs == "utf-16be") return decode_utf16(body, true);
    // An empty or unknown charset is read as UTF-8 and made valid.
    return to_valid_utf8(body);
}

}  // namespace veltra::http
