#pragma once
// Kubernetes API clients for kubeconfig contexts, and the encoding of the paths they ask for.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/kube/client.hpp"
#include "platform/text/error.hpp"

namespace veltra {

// The one maker of API clients. Reads the kubeconfig afresh on every call, so an edited kubeconfig
// counts from the next call on. `timeout` bounds the connect, every wait for data, each whole
// document request (a listing) and a credential plugin's run (none: no limit, for log streams); `stop` ends a
// plugin's run at once. Errors carry the client's own text; nothing is logged here.
Result<kube::Client> get_kube_client(std::optional<std::chrono::milliseconds> timeout,
                                     std::string_view kube_context, std::stop_token stop = {});

// Path segments and query values: unreserved characters as they are, every other byte as %XX.
std::string url_encode(std::string_view s);

}  // namespace veltra
