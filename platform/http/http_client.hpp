#pragma once
// HTTP(S) GET over libcurl with OpenSSL.
//
// An error (the unexpected side of a Result) always means "no usable reply": the request could
// not be sent, the connection or TLS failed, a time-out struck, the body broke off, or the
// caller's stop token cut the wait short. Every transfer waits in curl_multi_poll, which a stop
// request wakes through curl_multi_wakeup, so no request outlives its caller's stop. A reply
// with any HTTP status is a value; callers that care about the status read Response::status and
// keep the body (an API server explains its refusals there).
//
// Error texts name the URL and libcurl's reason, never a request header: Authorization headers
// and key data pass through here and must stay out of every message.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/error.hpp"

namespace veltra::http {

struct Header {
    std::string name;
    std::string value;
};

struct TlsSettings {
    // Trusted roots in PEM; when set they replace the system store entirely.
    std::optional<std::string> ca_pem;
    // Client certificate (chain) and its private key, both PEM; used only together.
    std::optional<std::string> client_cert_pem;
    std::optional<std::string> client_key_pem;
    bool insecure_skip_verify = false;
    // Name sent as SNI and checked against the server certificate instead of the URL's host.
    // Done by rewriting the URL's host to this name and pinning the connection to the original
    // address with CURLOPT_CONNECT_TO; the Host header keeps the original authority.
    std::string server_name;
};

struct Request {
    std::string url;
    std::vector<Header> headers;
    TlsSettings tls;
    // nullopt: libcurl's own choice from the proxy variables; "": never a proxy; else the proxy
    // address (http://, https://, socks5:// or socks5h://), used for every host.
    std::optional<std::string> proxy;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // The reply fails when no byte arrives for this long once the connection stands.
    std::optional<std::chrono::milliseconds> read_timeout;
    // The reply, head and body, fails when it has not ended this long after the request went out
    // (the connect has its own limit), however steadily its bytes trickle in.
    std::optional<std::chrono::milliseconds> total_timeout;
    bool follow_redirects = false;
    // A body read whole (get, get_text) fails once it passes this many bytes, with a text that
    // names the limit: a server that never stops sending cannot fill the memory. Streamed bodies
    // are the handler's to bound.
    std::optional<std::size_t> max_body_bytes;
};

struct ResponseHead {
    long status = 0;
    std::vector<Header> headers;

    // First header of that name, compared without case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct Response : ResponseHead {
    std::string body;
};

// The address with the password of its user info (or, without a user, the whole user info)
// replaced by "xxxxx", for messages and records; the user info ends at the last "@".
std::string redact_userinfo(std::string_view url);

// A stop request ends the wait at once; the request then fails with a text that says so.
Result<Response> get(const Request& req, std::stop_token stop = {});

// Whether a failure of get or get_text is a body that passed Request::max_body_bytes.
bool over_body_limit(const Error& e);

// "512 MiB", "64 KiB" or "1000 bytes": a limit as the messages name it.
std::string byte_size_text(std::size_t bytes);

enum class StreamEnd {
    Eof,       // the body ended normally
    Stopped,   // the stop token was requested
    Declined,  // on_response returned false; the transfer was dropped
};

struct StreamHandlers {
    // Called once, when the final status line and headers are in, before any chunk. Returning
    // false drops the transfer at once (the call then ends with StreamEnd::Declined).
    std::function<bool(const ResponseHead&)> on_response;
    // Called with every piece of the body as it arrives, on the thread that called stream().
    std::function<void(std::string_view)> on_chunk;
};

// A GET whose body is handed over piece by piece. It waits in curl_multi_poll, which a stop
// request wakes at once through curl_multi_wakeup. The status is not examined: any reply's body
// is streamed. An error after on_response has run means the body broke off.
Result<StreamEnd> stream(const Request& req, const StreamHandlers& handlers, std::stop_token stop);

struct TextResponse {
    long status = 0;
    std::string text;  // valid UTF-8
};

// GET of one text document, following up to 10 redirects; the body is decoded by the charset its
// Content-Type declares. Any status is a document: the caller decides what a 404 page means. A
// stop request ends the wait at once, as for get().
Result<TextResponse> get_text(const Request& req, std::stop_token stop = {});

// Decodes a body to UTF-8: a byte-order mark decides first, then the charset parameter of
// content_type. UTF-8, the Latin-1 family (read as windows-1252, as browsers do) and UTF-16 are
// known; anything else is read as UTF-8. Invalid sequences become U+FFFD.
std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace veltra::http
