#pragma once
// The Kubernetes API client: made for one kubeconfig context, reading the kubeconfig afresh on
// every make_client call. A Client is a cheap handle (copies share one state) and may be used
// by several threads at once; every request opens its own connection.
//
//   auto client = kube::make_client("kind-dev", std::chrono::seconds(10));
//   auto body = client->get_json("/api/v1/namespaces");        // KubeResult<std::string>
//   auto pods = kube::parse_pod_list(*body);                   // kube_json.hpp
//   client->stream("/api/v1/namespaces/ns/pods/p/log?follow=true", handlers, stop_token);

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"
#include "platform/kube/env.hpp"
#include "platform/kube/kube_json.hpp"
#include "platform/text/error.hpp"

namespace veltra::kube {

struct KubeError {
    enum class Kind {
        Config,   // kubeconfig, credentials or plugin
        NoReply,  // no reply: connection, TLS, proxy or time-out
        Api,      // the API server replied with an error status
        Body,     // a reply came, then its body broke off
    };
    Kind kind = Kind::Config;
    std::string message;              // readable; never a secret
    std::optional<int> http_status;   // set for Kind::Api
    std::optional<ApiStatus> status;  // the reply's Status object, when it was one

    [[nodiscard]] bool is_api_error() const { return kind == Kind::Api; }
    [[nodiscard]] Error to_error() const { return Error(message); }
};

template <class T>
using KubeResult = std::expected<T, KubeError>;

struct StreamHandlers {
    // Once, when the reply's status line and headers are in.
    std::function<void(long status)> on_response;
    // Every piece of the body as it arrives, on the calling thread.
    std::function<void(std::string_view)> on_chunk;
};

// What the client reads from outside: the environment, the clock and whether standard input is
// a terminal (credential plugins may ask the user). Tests pass their own.
struct ClientEnvironment {
    Env env;
    std::function<std::chrono::system_clock::time_point()> now;
    bool stdin_is_terminal = false;

    static ClientEnvironment current();
};

// The most of a JSON document that get_json reads: far above a list of 10,000 pods (a pod takes
// some 5 to 20 KB), so that only a reply that never ends comes near it.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{512} << 20;

class Client {
  public:
    // GET of a JSON document. Any status outside 2xx is a KubeError of Kind::Api with the
    // Status message kept. A 401 makes a credential plugin run again, and the request is sent
    // once more. A stop request ends it at once (Kind::NoReply, or Kind::Config while a
    // credential plugin runs). A reply longer than max_bytes fails (Kind::Body) with a text
    // that names the limit.
    [[nodiscard]] KubeResult<std::string> get_json(std::string_view path, std::stop_token stop = {},
                                                   std::size_t max_bytes = kMaxDocumentBytes) const;

    // A GET whose body is streamed; any reply's body is handed over, whatever its status. Ends at
    // the end of the body, on a failure, or at once when stop is requested (StreamEnd::Stopped).
    // A failure before on_response is Kind::NoReply, after it Kind::Body.
    [[nodiscard]] KubeResult<http::StreamEnd> stream(std::string_view path_and_query,
                                                     const StreamHandlers& handlers,
                                                     std::stop_token stop) const;

    // The context's namespace, "default" when it sets none.
    [[nodiscard]] const std::string& default_namespace() const;
    // The context's namespace as written; nullopt when it sets none.
    [[nodiscard]] const std::optional<std::string>& context_namespace() const;
    [[nodiscard]] const std::string& context_name() const;
    [[nodiscard]] const std::string& server() const;

    struct State;

  private:
    friend Result<Client> make_client(std::string_view, std::optional<std::chrono::milliseconds>,
                                      const ClientEnvironment&, std::stop_token);
    explicit Client(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
};

// Reads the kubeconfig and builds a client for that context. timeout bounds the connect, the
// wait for data, the whole of each get_json request and every run of a credential plugin (none:
// no limit). A token file is read and
// a credential plugin run here, so their failures are reported now; `stop` ends that run.
Result<Client> make_client(std::string_view context, std::optional<std::chrono::milliseconds> timeout,
                           const ClientEnvironment& environment = ClientEnvironment::current(),
                           std::stop_token stop = {});

}  // namespace veltra::kube
