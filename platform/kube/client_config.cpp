/*
 * Turns one kubeconfig context into a ClientConfig. resolve_client_config looks up the context,
 * its cluster and its user. It then fills the config through a fixed sequence of resolvers:
 * server, cluster TLS, proxy, client certificate, credentials and impersonation; each stops at the
 * first fault it finds. PEM material comes from base64 "-data" fields or from files and is checked
 * with OpenSSL before use. Server and proxy addresses are parsed with libcurl's URL API, and
 * messages show them with user info redacted. Values bound for HTTP headers are refused when they
 * contain CR, LF or NUL.
 */
#include "platform/kube/client_config.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/http/curl_handle.hpp"
#include "platform/http/pem.hpp"
#include "platform/kube/encoding.hpp"
#include "platform/kube/json_write.hpp"
#include "platform/text/utf8.hpp"

namespace veltra::kube {

Result<std::string> read_whole_file(const std::string& path, std::string_view what) {
    // Reads are capped at kMaxCredentialFileBytes; the message names what was read and its path,
    // never its content.
    auto out = read_regular_file(path, kMaxCredentialFileBytes);
    if (!out) return fail(fmt::format("could not read {} \"{}\": {}", what, path, out.error().message));
    return out;
}

namespace {

// PEM from a "-data" field (base64, which wins) or from a file.
Result<std::optional<std::string>> pem_from(const std::string& data, const std::string& file,
                                            std::string_view data_key, std::string_view file_key,
                                            std::string_view owner) {
    // The data field wins even when a file is also given. When neither is set the result is an
    // empty optional, not an error.
    if (!data.empty()) {
        auto pem = decode_base64(data);
        if (!pem) return fail(fmt::format("{} of {}: {}", data_key, owner, pem.error().message));
        return std::optional<std::string>(std::move(*pem));
    }
    if (!file.empty()) {
        auto pem = read_whole_file(file, fmt::format("{} of {}", file_key, owner));
        if (!pem) return std::unexpected(pem.error());
        return std::optional<std::string>(std::move(*pem));
    }
    return std::optional<std::string>();
}

bool header_safe(std::string_view v) {
    // The explicit length of 3 puts the NUL into the set; a plain literal would end at the NUL and
    // test only CR and LF.
    return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

std::string url_part(CURLU* u, CURLUPart part) {
    char* s = nullptr;
    // An absent part and a failed lookup both yield an empty string, which callers treat as
    // missing. curl_free releases libcurl's copy.
    if (curl_url_get(u, part, &s, 0) != CURLUE_OK || !s) return {};
    std::string out(s);
    curl_free(s);
    return out;
}

// This is the cluster description handed to the exec plugin. String values go through json_quote,
// but exec_extension_json is inserted as it stands, so it must already be JSON text. The CA is
// re-encoded from the resolved PEM, so a CA read from a file also reaches the plugin as data.
std::string cluster_info_json(const ClusterEntry& c, const std::optional<std::string>& ca_pem) {
    std::string j = "{\"server\":" + json_quote(c.server);
    if (!c.tls_server_name.empty()) j += ",\"tls-server-name\":" + json_quote(c.tls_server_name);
    if (c.insecure_skip_tls_verify) j += ",\"insecure-skip-tls-verify\":true";
    if (ca_pem) j += ",\"certificate-authority-data\":" + json_quote(encode_base64(*ca_pem));
    if (!c.proxy_url.empty()) j += ",\"proxy-url\":" + json_quote(c.proxy_url);
    if (!c.exec_extension_json.empty()) j += ",\"config\":" + c.exec_extension_json;
    return j + "}";
}

}  // namespace

Result<std::string> check_proxy_url(std::string_view url) {
    // libcurl's global setup must be in place before its URL API is used.
    http::ensure_curl_global();
    UrlPtr u(curl_url());
    if (!u) return fail("out of memory");
    const std::string text(url);
    // The address may carry a user and password: messages name only its scheme.
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail("the proxy address is not a valid URI");
    std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https" && scheme != "socks5")
        return fail(fmt::format("unsupported scheme \"{}\", must be http, https, or socks5", scheme));
    if (url_part(u.get(), CURLUPART_HOST).empty()) return fail("the proxy address has no host");
    // Names are resolved by a SOCKS5 proxy, as kubectl's dialer does it.
    if (scheme == "socks5") curl_url_set(u.get(), CURLUPART_SCHEME, "socks5h", CURLU_NON_SUPPORT_SCHEME);
    return url_part(u.get(), CURLUPART_URL);
}

std::string redacted_proxy(std::string_view url) {
    return http::redact_userinfo(url);
}

Result<std::string> resolve_proxy(const ClusterEntry& cluster, const Env& env, std::string_view context) {
    if (!cluster.proxy_url.empty()) {
        auto checked = check_proxy_url(cluster.proxy_url);
        if (!checked)
            return std::unexpected(checked.error().context(fmt::format(
                "proxy-url \"{}\" of context \"{}\"", redacted_proxy(cluster.proxy_url), context)));
        return checked;
    }
    // The variables are tried in this order, whatever the server's scheme. Unset, empty and
    // invalid UTF-8 values are skipped. The first usable value wins, and if it fails the check,
    // resolution fails instead of trying the next variable.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"}) {
        auto v = env.get(name);
        if (!v || v->empty() || !is_valid_utf8(*v)) continue;
        // "proxy.corp:3128" is how many companies set it.
        const std::string url = v->find("://") == std::string::npos ? "http://" + *v : *v;
        auto checked = check_proxy_url(url);
        if (!checked)
            return std::unexpected(checked.error().context(
                fmt::format("proxy \"{}\" of {} for context \"{}\"", redacted_proxy(*v), name, context)));
        return checked;
    }
    // An empty string means no proxy. http::Request reads it as never using one, so only the
    // variables checked here can select a proxy.
    return std::string();
}

std::string impersonate_extra_header(std::string_view key) {
    static constexpr std::string_view kTokenPunct = "!#$&'*+-.^_`|~";
    std::string out = "Impersonate-Extra-";
    for (char ch : key) {
        auto c = static_cast<unsigned char>(ch);
        // Token characters are kept, and every other byte becomes an uppercase %XX. For example,
        // the key "example.com/scope" gives "Impersonate-Extra-example.com%2Fscope".
        if (std::isalnum(c) || kTokenPunct.find(ch) != std::string_view::npos)
            out += ch;
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

namespace {

// The server address: http or https, without trailing slashes.
Result<void> resolve_server(ClientConfig& cfg, const ClusterEntry& cluster, const std::string& owner) {
    if (cluster.server.empty()) return fail(fmt::format("no server found for {}", owner));
    http::ensure_curl_global();
    UrlPtr u(curl_url());
    // The flags are 0, so only schemes libcurl itself supports parse; of those, only http and
    // https are accepted.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, cluster.server.c_str(), 0) != CURLUE_OK)
        return fail(fmt::format("server \"{}\" of {} is not a valid URL",
                                http::redact_userinfo(cluster.server), owner));
    std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
    if (scheme != "https" && scheme != "http")
        return fail(fmt::format("server \"{}\" of {} is not an http or https address",
                                http::redact_userinfo(cluster.server), owner));
    cfg.https = scheme == "https";
    cfg.server = cluster.server;
    while (cfg.server.ends_with('/')) cfg.server.pop_back();
    return {};
}

// The certificate authority, the insecure flag and the server name to verify.
Result<void> resolve_cluster_tls(ClientConfig& cfg, const ClusterEntry& cluster, const std::string& owner) {
    const bool has_ca = !cluster.certificate_authority.empty() || !cluster.certificate_authority_data.empty();
    // The insecure flag alone is accepted, but not together with a CA from either field.
    if (cluster.insecure_skip_tls_verify && has_ca)
        return fail("specifying a root certificates file with the insecure flag is not allowed");
    cfg.tls.insecure_skip_verify = cluster.insecure_skip_tls_verify;
    auto ca = pem_from(cluster.certificate_authority_data, cluster.certificate_authority,
                       "certificate-authority-data", "certificate-authority", owner);
    if (!ca) return std::unexpected(ca.error());
    // Without a CA, ca_pem stays unset and the system trust store applies.
    if (*ca) {
        if (auto ok = http::check_certificate_pem(**ca); !ok)
            return fail(fmt::format("certificate authority of {}: {}", owner, ok.error().message));
        cfg.tls.ca_pem = *ca;
    }
    // An empty name leaves verification against the URL's host.
    cfg.tls.server_name = cluster.tls_server_name;
    return {};
}

// A client certificate and its key come together, and the key must match the certificate.
Result<void> resolve_client_certificate(ClientConfig& cfg, const UserEntry& user, const std::string& name,
                                        const std::string& owner) {
    auto cert = pem_from(user.client_certificate_data, user.client_certificate, "client-certificate-data",
                         "client-certificate", owner);
    if (!cert) return std::unexpected(cert.error());
    auto key = pem_from(user.client_key_data, user.client_key, "client-key-data", "client-key", owner);
    if (!key) return std::unexpected(key.error());
    // A certificate without a key, or a key without a certificate, is an error; neither present
    // means no client certificate.
    if (*cert && !*key)
        return fail(
            fmt::format("client-key-data or client-key must be specified for {} to use the clientCert "
                        "authentication method.",
                        name));
    if (*key && !*cert)
        return fail(
            fmt::format("client-cert-data or client-cert must be specified for {} to use the clientCert "
                        "authentication method.",
                        name));
    if (!*cert) return {};
    // The order certificate, key, match makes the message name the first faulty part.
    if (auto ok = http::check_certificate_pem(**cert); !ok)
        return fail(fmt::format("client certificate of {}: {}", owner, ok.error().message));
    if (auto ok = http::check_private_key_pem(**key); !ok)
        return fail(fmt::format("client key of {}: {}", owner, ok.error().message));
    if (auto ok = http::check_key_matches_certificate(**cert, **key); !ok)
        return fail(fmt::format("{}: {}", owner, ok.error().message));
    cfg.tls.client_cert_pem = *cert;
    cfg.tls.client_key_pem = *key;
    return {};
}

// Bearer token and basic authentication exclude each other; a credential plugin may come with either.
Result<void> resolve_credentials(ClientConfig& cfg, const UserEntry& user, const ClusterEntry& cluster,
                                 const std::string& name, const std::string& owner) {
    const bool has_token = !user.token.empty() || !user.token_file.empty();
    const bool has_basic = !user.username.empty() || !user.password.empty();
    if (has_token && has_basic)
        return fail(fmt::format(
            "more than one authentication method found for {}; found [token basicAuth], only one is allowed",
            name));
    cfg.token = user.token;
    // A token given inline wins over a token file; a token read from the file is checked for line
    // breaks when it is read.
    if (cfg.token.empty()) cfg.token_file = user.token_file;
    cfg.basic = has_basic;
    cfg.username = user.username;
    // The username and password are base64-encoded before use, so they cannot break a header line.
    cfg.password = user.password;
    if (!header_safe(cfg.token)) return fail(fmt::format("the token of {} holds a line break", owner));
    if (user.exec) {
        // The plugin's cluster info includes the resolved CA, which is why cluster TLS must be
        // resolved before credentials.
        auto plugin = make_exec_plugin(*user.exec, name, cluster_info_json(cluster, cfg.tls.ca_pem));
        if (!plugin) return std::unexpected(plugin.error());
        cfg.exec = std::move(*plugin);
    }
    return {};
}

// The Impersonate-* headers; uid, groups and extras only with a user to impersonate.
Result<void> resolve_impersonation(ClientConfig& cfg, const UserEntry& user, const std::string& name,
                                   const std::string& owner) {
    if (user.impersonate.empty() && (!user.impersonate_uid.empty() || !user.impersonate_groups.empty() ||
                                     !user.impersonate_extra.empty()))
        return fail(
            fmt::format("requesting uid, groups or user-extra for {} without impersonating a user", name));
    // Once add fails, the && short-circuits so no further headers are added, and the whole call
    // then fails.
    auto add = [&](std::string header, const std::string& value) -> bool {
        if (!header_safe(value)) return false;
        cfg.impersonation.push_back({std::move(header), value});
        return true;
    };
    bool ok = true;
    if (!user.impersonate.empty()) ok = ok && add("Impersonate-User", user.impersonate);
    if (!user.impersonate_uid.empty()) ok = ok && add("Impersonate-Uid", user.impersonate_uid);
    // Each group, and each value of each extra key, becomes a header of its own.
    for (const auto& g : user.impersonate_groups) ok = ok && add("Impersonate-Group", g);
    for (const auto& [k, values] : user.impersonate_extra)
        for (const auto& v : values) ok = ok && add(impersonate_extra_header(k), v);
    if (!ok) return fail(fmt::format("an impersonation value of {} holds a line break", owner));
    return {};
}

}  // namespace

Result<ClientConfig> resolve_client_config(const Kubeconfig& kc, std::string_view context, const Env& env) {
    const ContextEntry* ctx = kc.find_context(context);
    if (!ctx) return fail(fmt::format("context \"{}\" does not exist", context));
    const ClusterEntry* cluster = kc.find_cluster(ctx->cluster);
    if (!cluster) return fail(fmt::format("cluster \"{}\" does not exist", ctx->cluster));
    static const UserEntry kAnonymous;
    // A context with no user gets an empty static entry, so every resolver runs and finds no
    // credentials.
    const UserEntry* user = &kAnonymous;
    if (!ctx->user.empty()) {
        user = kc.find_user(ctx->user);
        if (!user) return fail(fmt::format("auth info \"{}\" does not exist", ctx->user));
    }
    const std::string cluster_owner = fmt::format("cluster \"{}\"", ctx->cluster);
    const std::string user_owner = fmt::format("user \"{}\"", ctx->user);

    ClientConfig cfg;
    cfg.context = std::string(context);
    // The namespace is set only when non-empty, so nullopt means the context names none.
    if (!ctx->namespace_.empty()) cfg.context_namespace = ctx->namespace_;
    // In this order, so that the first fault of the entry is the one reported.
    if (auto ok = resolve_server(cfg, *cluster, cluster_owner); !ok) return std::unexpected(ok.error());
    if (auto ok = resolve_cluster_tls(cfg, *cluster, cluster_owner); !ok) return std::unexpected(ok.error());
    auto proxy = resolve_proxy(*cluster, env, context);
    if (!proxy) return std::unexpected(proxy.error());
    cfg.proxy = std::move(*proxy);
    if (auto ok = resolve_client_certificate(cfg, *user, ctx->user, user_owner); !ok)
        return std::unexpected(ok.error());
    if (auto ok = resolve_credentials(cfg, *user, *cluster, ctx->user, user_owner); !ok)
        return std::unexpected(ok.error());
    if (auto ok = resolve_impersonation(cfg, *user, ctx->user, user_owner); !ok)
        return std::unexpected(ok.error());
    return cfg;
}

}  // namespace veltra::kube
