/*
 * Makes API clients for a kubeconfig context from the current environment, and percent-encodes
 * text for URL paths and queries.
 */
#include "pipeline/kube_client.hpp"

#include <utility>

namespace veltra {

Result<kube::Client> get_kube_client(std::optional<std::chrono::milliseconds> timeout,
                                     std::string_view kube_context, std::stop_token stop) {
    return kube::make_client(kube_context, timeout, kube::ClientEnvironment::current(), std::move(stop));
}

std::string url_encode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits give the first digit and the low four the second, so a blank
            // (0x20) becomes %20.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace veltra
