#pragma once
// One context of the kubeconfig turned into what a request needs: address, TLS, proxy and
// credentials, checked the way kubectl checks them. Nothing here talks to the network or runs
// a plugin; certificate and token files are read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/kube/env.hpp"
#include "platform/kube/exec_credential.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/text/error.hpp"

namespace veltra::kube {

// The whole file at path; errors name it as `what`, e.g. could not read token file "/x": No such file.
Result<std::string> read_whole_file(const std::string& path, std::string_view what);

struct ClientConfig {
    std::string context;
    std::string server;  // without a trailing "/"
    bool https = false;  // credentials go to https:// servers only
    http::TlsSettings tls;
    std::string proxy;  // empty: no proxy
    std::vector<http::Header> impersonation;
    std::string token;       // a static bearer token
    std::string token_file;  // read when token is empty
    bool basic = false;
    std::string username;
    std::string password;
    std::optional<ExecPlugin> exec;
    std::optional<std::string> context_namespace;
};

Result<ClientConfig> resolve_client_config(const Kubeconfig& kc, std::string_view context, const Env& env);

// The proxy for a cluster: its proxy-url when set, else the first of HTTP_PROXY, http_proxy,
// HTTPS_PROXY, https_proxy that is set, valid UTF-8 and not empty. Empty when there is none. A
// variable's value without a scheme is read as http://, as kubectl and curl read it; a proxy-url
// must name its scheme. Errors name the context and the address (its password hidden).
Result<std::string> resolve_proxy(const ClusterEntry& cluster, const Env& env, std::string_view context);

// A proxy address checked as a URI with an http, https or socks5 scheme; returned in the form
// the HTTP layer takes.
Result<std::string> check_proxy_url(std::string_view url);

// The address as a message may show it: the password of its user part, if any, becomes "xxxxx".
std::string redacted_proxy(std::string_view url);

// "Impersonate-Extra-" + key, with the bytes a header name cannot hold percent-encoded.
std::string impersonate_extra_header(std::string_view key);

}  // namespace veltra::kube
