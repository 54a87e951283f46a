#pragma once
// A fake Kubernetes API server over real TLS on 127.0.0.1, for tests, benchmarks and the demo.
//
// It speaks the small part of the API that Veltra and kubectl use (discovery, namespace and pod
// listings, one pod, the pod log subresource) with replies shaped as the real API server shapes them,
// and serves a scenario: namespaces, pods and what their containers write. It makes its own CA and
// certificates at start and writes a kubeconfig with one context per kind of user.
//
//   auto kube = veltra::fake_kube::FakeKube::start_yaml(R"(
//     namespaces: [default]
//     pods:
//       - name: web
//         namespace: default
//         containers:
//           - name: app
//             lines: ["hello"]
//   )");
//   kube.value()->write_kubeconfig("/tmp/x/kubeconfig");   // contexts: see Contexts below
//
// The scenario format is described in tools/fake-kube/README.md.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/error.hpp"

namespace veltra::fake_kube {

// Names of the kubeconfig entries that write_kubeconfig() and kubeconfig_text() produce.
struct Contexts {
    static constexpr const char* cluster = "fake";
    static constexpr const char* cert = "fake-cert";    // user "admin", client certificate
    static constexpr const char* token = "fake-token";  // user "token-user", bearer token
    static constexpr const char* basic = "fake-basic";  // user "basic-user", username + password
    // User "viewer" may not list namespaces nor pods of all namespaces (403); the first context sets
    // the scenario's viewer namespace, the second sets none.
    static constexpr const char* forbidden_ns = "fake-forbidden-ns";
    static constexpr const char* forbidden = "fake-forbidden";
    static constexpr const char* bad_token = "fake-bad-token";  // a token the server does not know: 401
};

// Server-wide behaviour switches for failure tests. The version file routes (set_static) always
// answer, except in Silent mode.
enum class Mode {
    Normal,
    Silent,        // requests are read and never answered until the mode changes or the server stops
    Unauthorized,  // every API request gets the 401 Status
    ServerError,   // every API request gets a 500 Status
};

struct LogLine {
    std::int64_t time_ns = 0;  // UTC nanoseconds since the epoch
    std::string text;
};

// One request as the server saw it, for tests that check what a client sent.
struct RequestRecord {
    std::string method;
    std::string path;   // decoded path
    std::string query;  // raw query text, parameters in the order the client sent them
    std::string user;   // authenticated user name, empty when none
    std::string auth;   // "cert", "bearer", "basic" or "none"; never the credential itself
    std::vector<std::pair<std::string, std::string>> impersonation;  // Impersonate-* headers as sent
    int status = 0;
};

struct Options {
    int port = 0;  // 0 picks a free port
};

class FakeKube {
  public:
    // Starts from a scenario file or from scenario YAML text; the server is listening when these return.
    static Result<std::unique_ptr<FakeKube>> start_file(const std::filesystem::path& scenario,
                                                        Options opts = {});
    static Result<std::unique_ptr<FakeKube>> start_yaml(std::string_view scenario_yaml, Options opts = {});

    ~FakeKube();
    FakeKube(const FakeKube&) = delete;
    FakeKube& operator=(const FakeKube&) = delete;

    // Ends every open stream (connections closed) and stops listening. Called by the destructor.
    void stop();

    [[nodiscard]] int port() const;
    [[nodiscard]] std::string server_url() const;  // "https://127.0.0.1:<port>"
    [[nodiscard]] const std::string& ca_pem() const;
    [[nodiscard]] const std::string& client_cert_pem() const;  // user "admin"
    [[nodiscard]] const std::string& client_key_pem() const;
    [[nodiscard]] const std::string& token() const;           // user "token-user"
    [[nodiscard]] const std::string& viewer_token() const;    // user "viewer" (403 on namespaces)
    [[nodiscard]] const std::string& basic_password() const;  // user "basic-user"
    [[nodiscard]] std::string viewer_namespace() const;       // namespace of Contexts::forbidden_ns

    // A kubeconfig with every context of Contexts, current context Contexts::cert, credentials inline.
    [[nodiscard]] std::string kubeconfig_text() const;
    // Writes kubeconfig_text() with mode 0600, creating missing parent folders.
    Result<void> write_kubeconfig(const std::filesystem::path& path) const;

    // Run-time changes. Unknown pods or containers are an error. Lines are stamped with the current
    // time; followed streams of the container receive them at once.
    Result<void> append_lines(std::string_view ns, std::string_view pod, std::string_view container,
                              const std::vector<std::string>& texts);
    Result<void> append_lines(std::string_view ns, std::string_view pod, std::string_view container,
                              const std::vector<LogLine>& lines);
    // The container stops: its followed streams send what is left and end normally.
    Result<void> end_container(std::string_view ns, std::string_view pod, std::string_view container);
    Result<void> set_pod_phase(std::string_view ns, std::string_view pod, std::string_view phase);
    // The followed replies of the container that are open now end normally, at once; the container
    // goes on writing, and a new log request reads on (an API server that dropped its streams).
    Result<void> end_replies(std::string_view ns, std::string_view pod, std::string_view container);
    // Every request for exactly this decoded path (for example "/api/v1/namespaces/default/pods/web")
    // is answered only after the delay; a delay of 0 removes it.
    void set_reply_delay(const std::string& path, std::chrono::milliseconds delay);

    void set_mode(Mode mode);
    // Serves `body` at `path` (for example "/static/version.toml") to anyone, without credentials.
    void set_static(const std::string& path, std::string body, int status = 200,
                    std::string content_type = "text/plain; charset=utf-8");

    // Every reply for exactly this decoded path never ends (see EndlessReply in replies.hpp), served
    // to anyone; `on` false ends that. endless_sent() counts the bytes such replies have written,
    // endless_open() the ones still being written.
    void set_endless(const std::string& path, bool on = true);
    [[nodiscard]] std::uint64_t endless_sent() const;
    [[nodiscard]] int endless_open() const;

    [[nodiscard]] std::vector<RequestRecord> requests() const;
    void clear_requests();

    struct Impl;

  private:
    explicit FakeKube(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Time texts of the API: "2006-01-02T15:04:05Z" and the kubelet's fixed nanosecond form
// "2006-01-02T15:04:05.000000000Z".
std::string format_rfc3339(std::int64_t ns);
std::string format_rfc3339_nano_fixed(std::int64_t ns);
// Accepts RFC 3339 with or without a fraction, with "Z" or a numeric offset.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace veltra::fake_kube
