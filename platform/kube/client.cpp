/*
 * Implements the Kubernetes client. A shared State holds the resolved kubeconfig settings, the
 * time-out and the injected environment. For each request, auth picks the credential and request
 * turns it into an http::Request. get_json and stream make at most two attempts: a 401 on the
 * first attempt, when the credential came from an exec plugin, invalidates that cached credential
 * and sends the request once more. make_client resolves the config and runs auth once, so
 * token-file and plugin failures surface there. The cached token-file contents are the only state
 * that changes after construction, and token_mu guards them.
 */
#include "platform/kube/client.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/kube/client_config.hpp"
#include "platform/kube/encoding.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace veltra::kube {

namespace {

using SysClock = std::chrono::system_clock;

// kubectl re-reads a token file about once a minute, so a rotated token takes effect.
constexpr auto kTokenFileRefresh = std::chrono::minutes(1);

// Surrounding whitespace is trimmed, so "abc\n" yields "abc". An inner line break, as in
// "abc\ndef", is refused because the token becomes an Authorization header value.
Result<std::string> read_token_file(const std::string& path) {
    auto out = read_whole_file(path, "token file");
    if (!out) return std::unexpected(out.error());
    std::string token(trim_space(*out));
    if (token.find_first_of("\r\n") != std::string::npos)
        return fail(fmt::format("token file \"{}\" holds more than one line", path));
    return token;
}

KubeError config_error(const Error& e) {
    return KubeError{KubeError::Kind::Config, e.full(), {}, {}};
}

// The Status object's message is preferred. Without one, up to 200 bytes of the body are appended
// on one line. to_valid_utf8 repairs a character the 200-byte cut may split, and CR, LF and tab
// become spaces. For example, a 503 with "<html>\n<body>" gives "the server replied with HTTP
// status 503: <html> <body>".
KubeError api_error(long code, std::string_view body) {
    KubeError e{KubeError::Kind::Api, {}, static_cast<int>(code), parse_api_status(body)};
    if (e.status && e.status->message && !e.status->message->empty()) {
        e.message = fmt::format("the server replied with HTTP status {}: {}", code, *e.status->message);
        return e;
    }
    e.message = fmt::format("the server replied with HTTP status {}", code);
    std::string snippet = to_valid_utf8(body.substr(0, 200));
    for (char& c : snippet)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    std::string_view s = trim_space(snippet);
    if (!s.empty()) e.message += fmt::format(": {}", s);
    return e;
}

}  // namespace

// One State is shared by every copy of a Client, and its const methods may run on several threads
// at once. That is why the token cache is mutable and locked.
struct Client::State {
    ClientConfig cfg;
    std::optional<std::chrono::milliseconds> timeout;
    ClientEnvironment environment;
    std::string default_namespace;

    mutable std::mutex token_mu;
    mutable std::string file_token;
    // A default-constructed time point means the token file has never been read successfully.
    mutable SysClock::time_point file_read_at;

    // The credential one request goes out with.
    struct Auth {
        std::vector<http::Header> headers;
        std::optional<std::string> cert_pem, key_pem;
        // The exec credential is kept with the request, so a 401 can invalidate exactly the
        // credential that was refused.
        ExecCredentialCache::Credential exec;
    };

    // A clock supplied by tests takes precedence over the system clock.
    SysClock::time_point now() const { return environment.now ? environment.now() : SysClock::now(); }

    Result<std::string> current_file_token() const {
        std::lock_guard lock(token_mu);
        const auto t = now();
        // The file is re-read when it was never read or a minute has passed. For example, after a
        // read at 10:00:00, a request at 10:00:59 uses the cache and one at 10:01:00 reads the
        // file again.
        if (file_read_at == SysClock::time_point{} || t - file_read_at >= kTokenFileRefresh) {
            auto token = read_token_file(cfg.token_file);
            if (token) {
                file_token = std::move(*token);
                file_read_at = t;
            } else if (file_read_at == SysClock::time_point{}) {
                return std::unexpected(token.error());
            }
            // A failed re-read keeps the token read before, as kubectl does.
        }
        return file_token;
    }

    // A plugin run counts as a wait for data: the time-out bounds it, and so does the caller's stop.
    PluginWait plugin_wait(std::stop_token stop) const {
        PluginWait w{std::move(stop), std::nullopt};
        // Without a time-out the plugin run has no deadline and only the stop token can end it.
        if (timeout) w.deadline = std::chrono::steady_clock::now() + *timeout;
        return w;
    }

    Result<Auth> auth(std::stop_token stop) const {
        Auth a;
        // Over plain http, auth returns no credential at all, and request also strips the
        // configured client certificate.
        if (!cfg.https) return a;  // credentials never travel in the clear
        // Only the first source that is set is used: token, then token file, then basic. The exec
        // plugin is consulted only when none of these is set.
        if (!cfg.token.empty()) {
            a.headers.push_back({"Authorization", "Bearer " + cfg.token});
        } else if (!cfg.token_file.empty()) {
            auto token = current_file_token();
            if (!token) return std::unexpected(token.error());
            // An empty token file sends no Authorization header rather than a bare "Bearer ".
            if (!token->empty()) a.headers.push_back({"Authorization", "Bearer " + *token});
        } else if (cfg.basic) {
            a.headers.push_back(
                {"Authorization", "Basic " + encode_base64(cfg.username + ":" + cfg.password)});
        } else if (cfg.exec) {
            auto cred =
                ExecCredentialCache::shared().get(*cfg.exec, environment.env, environment.stdin_is_terminal,
                                                  now(), plugin_wait(std::move(stop)));
            if (!cred) return std::unexpected(cred.error());
            a.exec = *cred;
            if (!a.exec->token.empty()) a.headers.push_back({"Authorization", "Bearer " + a.exec->token});
            // A client certificate from the plugin replaces the one from the kubeconfig only when
            // the plugin returned one.
            if (!a.exec->client_certificate_pem.empty()) {
                a.cert_pem = a.exec->client_certificate_pem;
                a.key_pem = a.exec->client_key_pem;
            }
        }
        return a;
    }

    http::Request request(std::string_view path, const Auth& a, bool json) const {
        http::Request r;
        r.url = cfg.server + std::string(path);
        r.tls = cfg.tls;
        if (!cfg.https) {
            r.tls.client_cert_pem.reset();
            r.tls.client_key_pem.reset();
        } else if (a.cert_pem) {
            r.tls.client_cert_pem = a.cert_pem;
            r.tls.client_key_pem = a.key_pem;
        }
        r.proxy = cfg.proxy;
        // One time-out bounds the connect and every silence between bytes; for a JSON document it
        // also bounds the whole reply.
        r.connect_timeout = timeout;
        r.read_timeout = timeout;
        // A document is read whole: a server that trickles it cannot hold the caller past the
        // time-out. A streamed body has no end to wait for and keeps only the read limit.
        if (json) r.total_timeout = timeout;
        if (json) r.headers.push_back({"Accept", "application/json"});
        // Impersonation headers follow Accept, and the credential headers come last.
        r.headers.insert(r.headers.end(), cfg.impersonation.begin(), cfg.impersonation.end());
        r.headers.insert(r.headers.end(), a.headers.begin(), a.headers.end());
        return r;
    }
};

ClientEnvironment ClientEnvironment::current() {
    return ClientEnvironment{Env::process(), [] { return SysClock::now(); }, ::isatty(STDIN_FILENO) == 1};
}

Result<Client> make_client(std::string_view context, std::optional<std::chrono::milliseconds> timeout,
                           const ClientEnvironment& environment, std::stop_token stop) {
    auto kc = Kubeconfig::load(environment.env);
    if (!kc) return std::unexpected(kc.error());
    auto cfg = resolve_client_config(*kc, context, environment.env);
    if (!cfg) return std::unexpected(cfg.error());
    auto s = std::make_shared<Client::State>();
    s->cfg = std::move(*cfg);
    s->timeout = timeout;
    s->environment = environment;
    // The "default" fallback is for callers that need a namespace; context_namespace still reports
    // nullopt.
    s->default_namespace = s->cfg.context_namespace.value_or("default");
    // Reading the token file and running the plugin now reports their failures to the caller
    // that made the client, not to its first request.
    if (auto a = s->auth(std::move(stop)); !a) return std::unexpected(a.error());
    return Client(std::move(s));
}

KubeResult<std::string> Client::get_json(std::string_view path, std::stop_token stop,
                                         std::size_t max_bytes) const {
    for (int attempt = 0;; ++attempt) {
        auto a = s_->auth(stop);
        if (!a) return std::unexpected(config_error(a.error()));
        http::Request req = s_->request(path, *a, true);
        req.max_body_bytes = max_bytes;
        auto resp = http::get(req, stop);
        // A body over max_bytes is Kind::Body. Every other failure, including a stop request,
        // means no usable reply and is Kind::NoReply.
        if (!resp)
            return std::unexpected(KubeError{
                http::over_body_limit(resp.error()) ? KubeError::Kind::Body : KubeError::Kind::NoReply,
                resp.error().full(),
                {},
                {}});
        if (resp->status >= 200 && resp->status < 300) return std::move(resp->body);
        // A second 401, or any 401 with a static credential, falls through to Kind::Api.
        if (resp->status == 401 && a->exec && attempt == 0) {
            ExecCredentialCache::shared().invalidate(*s_->cfg.exec, a->exec);
            continue;
        }
        return std::unexpected(api_error(resp->status, resp->body));
    }
}

KubeResult<http::StreamEnd> Client::stream(std::string_view path_and_query, const StreamHandlers& handlers,
                                           std::stop_token stop) const {
    for (int attempt = 0;; ++attempt) {
        auto a = s_->auth(stop);
        if (!a) return std::unexpected(config_error(a.error()));
        bool replied = false, refused = false;
        http::StreamHandlers h;
        // The wrapper sees a 401 before the caller does. Declining it drops the transfer, so the
        // caller's handlers never see the refused reply. The lambda captures locals by reference;
        // this holds because http::stream runs the handlers on this thread within this iteration.
        h.on_response = [&](const http::ResponseHead& head) {
            if (head.status == 401 && a->exec && attempt == 0) {
                refused = true;
                return false;
            }
            replied = true;
            if (handlers.on_response) handlers.on_response(head.status);
            return true;
        };
        h.on_chunk = handlers.on_chunk;
        auto end = http::stream(s_->request(path_and_query, *a, false), h, stop);
        // replied is set only once the caller's handler has been reached, so it decides whether
        // the failure counts as a broken-off body or as no reply.
        if (!end)
            return std::unexpected(KubeError{
                replied ? KubeError::Kind::Body : KubeError::Kind::NoReply, end.error().full(), {}, {}});
        if (*end == http::StreamEnd::Declined && refused) {
            ExecCredentialCache::shared().invalidate(*s_->cfg.exec, a->exec);
            continue;
        }
        return *end;
    }
}

// These accessors return references into the shared State, valid while any copy of the Client
// holds it.
const std::string& Client::default_namespace() const {
    return s_->default_namespace;
}
const std::optional<std::string>& Client::context_namespace() const {
    return s_->cfg.context_namespace;
}
const std::string& Client::context_name() const {
    return s_->cfg.context;
}
const std::string& Client::server() const {
    return s_->cfg.server;
}

}  // namespace veltra::kube
