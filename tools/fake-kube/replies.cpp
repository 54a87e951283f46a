/*
 * Builds the bodies the fake API server sends and parses pieces of its requests. Pod and namespace
 * objects are put together as JSON text by hand from scenario definitions: strings go through
 * json_quote, times through format_rfc3339, and the caller supplies the resource version. Errors
 * go out as Status objects through reply_status. Request helpers split paths into segments, cut
 * the raw query off a target, and read boolean and integer query values. base64, unbase64 and
 * same_secret serve basic authentication, and endless_reply prepares a head and a large repeating
 * piece for replies that never finish.
 */
#include "replies.hpp"

#include <charconv>
#include <functional>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "fake_kube.hpp"
#include "wire.hpp"

namespace veltra::fake_kube {

// The buffer holds 4 characters per started group of 3 bytes, plus one for the terminator
// EVP_EncodeBlock writes. For 5 input bytes that is 4*((5+2)/3)+1 = 9, then the string is cut to
// the 8 characters returned.
std::string base64(std::string_view in) {
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Only padded input whose length is a multiple of 4 is accepted; "YWJj" decodes to "abc".
std::optional<std::string> unbase64(std::string_view in) {
    if (in.size() % 4 != 0) return std::nullopt;
    std::string out(in.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0) return std::nullopt;
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (!in.empty() && in.back() == '=') --len;
    if (in.size() > 1 && in[in.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

// An empty secret never matches, not even another empty one, so an unset password cannot
// authenticate. Only the length check can end the comparison early.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string status_json(int code, std::string_view reason, std::string_view message,
                        std::string_view details) {
    // `details` is pasted in as raw JSON, so callers must pass ready JSON such as the text from
    // details_json.
    std::string s = R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":)";
    s += json_quote(message);
    s += R"(,"reason":)";
    s += json_quote(reason);
    if (!details.empty()) {
        s += R"(,"details":)";
        s += details;
    }
    s += R"(,"code":)";
    s += std::to_string(code);
    s += "}\n";
    return s;
}

// Name "web" and kind "pods" give {"name":"web","kind":"pods"}; an empty name leaves the name
// member out.
std::string details_json(std::string_view name, std::string_view kind) {
    std::string s = "{";
    if (!name.empty()) s += R"("name":)" + json_quote(name) + ",";
    s += R"("kind":)" + json_quote(kind) + "}";
    return s;
}

void reply_status(httplib::Response& res, int code, std::string_view reason, std::string_view message,
                  std::string_view details) {
    res.status = code;
    res.set_content(status_json(code, reason, message, details), "application/json");
}

// Paths under /api get a NamespaceList whose items array is opened and never closed; other paths
// get a version file. The piece repeats its item until it reaches at least 64 KiB, so it may
// overshoot by less than one item.
EndlessReply endless_reply(std::string_view path) {
    EndlessReply r;
    const bool listing = path.starts_with("/api");
    r.content_type = listing ? "application/json" : "text/plain; charset=utf-8";
    r.head = listing
                 ? R"({"kind":"NamespaceList","apiVersion":"v1","metadata":{"resourceVersion":"1"},"items":[)"
                 : "current = \"1.2.0\"\n";
    const std::string_view item =
        listing ? R"({"metadata":{"name":"again-and-again"}},)" : "# the version file goes on and on\n";
    while (r.piece.size() < 64 * 1024) r.piece += item;
    return r;
}

void reply_json(httplib::Response& res, std::string body) {
    res.status = 200;
    res.set_content(std::move(body), "application/json");
}

namespace {

std::string stamp(std::int64_t ns) {
    return format_rfc3339(ns);
}

// The hash of the pod uid, container name and instance fills the first 16 hex digits. The same
// hash times a fixed odd multiplier fills the next 16, giving a 32-digit id.
std::string container_id(const PodDef& pod, const ContainerDef& c, int instance) {
    // Stable per run, unique per container instance, like a runtime's id.
    std::size_t h = std::hash<std::string>{}(pod.uid + "/" + c.name + "/" + std::to_string(instance));
    return fmt::format("containerd://{:016x}{:016x}", h, h * 0x9E3779B97F4A7C15ULL);
}

// The container counts as started five seconds after the pod was created, and a terminated one
// finishes 60 seconds after that. Only a Running container reports ready and started as true.
std::string container_status_json(const PodDef& pod, const ContainerDef& c) {
    const std::int64_t started = pod.created_ns + 5 * kNs;
    std::string state;
    bool running = false;
    switch (c.state) {
        case ContainerState::Running:
            state = fmt::format(R"({{"running":{{"startedAt":"{}"}}}})", stamp(started));
            running = true;
            break;
        case ContainerState::Waiting:
            state = fmt::format(R"({{"waiting":{{"reason":{}}}}})", json_quote(c.reason));
            break;
        case ContainerState::Terminated:
            state = fmt::format(
                R"({{"terminated":{{"exitCode":{},"reason":{},"startedAt":"{}","finishedAt":"{}","containerID":"{}"}}}})",
                c.exit_code, json_quote(c.reason), stamp(started), stamp(started + 60 * kNs),
                container_id(pod, c, c.restarts));
            break;
    }
    std::string last = "{}";
    // The previous instance ends one second before the current one starts. It uses instance number
    // restarts - 1, so its id differs from the current one's.
    if (c.previous) {
        last = fmt::format(
            R"({{"terminated":{{"exitCode":1,"reason":"Error","startedAt":"{}","finishedAt":"{}","containerID":"{}"}}}})",
            stamp(started - 3600 * kNs), stamp(started - 1 * kNs), container_id(pod, c, c.restarts - 1));
    }
    std::string s = fmt::format(
        R"({{"name":{},"state":{},"lastState":{},"ready":{},"restartCount":{},"image":{},)",
        json_quote(c.name), state, last, running ? "true" : "false", c.restarts, json_quote(c.image));
    s += R"("imageID":"")";
    // Waiting containers get no containerID, since no instance of them runs yet.
    if (c.state != ContainerState::Waiting)
        s += fmt::format(R"(,"containerID":"{}")", container_id(pod, c, c.restarts));
    s += fmt::format(R"(,"started":{}}})", running ? "true" : "false");
    return s;
}

// Spec entries carry only name and image, with empty resources.
std::string containers_json(const std::vector<ContainerDef>& cs) {
    std::string s = "[";
    for (std::size_t i = 0; i < cs.size(); ++i) {
        if (i) s += ",";
        s += fmt::format(R"({{"name":{},"image":{},"resources":{{}},"imagePullPolicy":"IfNotPresent"}})",
                         json_quote(cs[i].name), json_quote(cs[i].image));
    }
    return s + "]";
}

}  // namespace

// rv is written as a JSON string. The node decides the status: a pod with no node gets only its
// phase, with no IPs, start time or container statuses.
std::string pod_json(const PodDef& p, std::uint64_t rv) {
    std::string s = fmt::format(
        R"({{"metadata":{{"name":{},"namespace":{},"uid":"{}","resourceVersion":"{}","creationTimestamp":"{}")",
        json_quote(p.name), json_quote(p.ns), p.uid, rv, stamp(p.created_ns));
    if (!p.labels.empty()) {
        s += R"(,"labels":{)";
        bool first = true;
        for (const auto& [k, v] : p.labels) {
            if (!first) s += ",";
            first = false;
            s += json_quote(k) + ":" + json_quote(v);
        }
        s += "}";
    }
    s += R"(},"spec":{)";
    if (!p.init_containers.empty()) s += R"("initContainers":)" + containers_json(p.init_containers) + ",";
    s += R"("containers":)" + containers_json(p.containers);
    s += R"(,"restartPolicy":"Always")";
    if (!p.node.empty()) s += R"(,"nodeName":)" + json_quote(p.node);
    s += R"(},"status":{"phase":)" + json_quote(p.phase);
    // The last byte of podIP is the uid hash mod 250, plus 2, so it stays within 2 to 251.
    if (!p.node.empty()) {
        s += fmt::format(R"(,"hostIP":"10.0.0.10","podIP":"10.244.0.{}","startTime":"{}")",
                         std::hash<std::string>{}(p.uid) % 250 + 2, stamp(p.created_ns + kNs));
        // The array is written only for a non-empty list, so a pod without init containers has no
        // initContainerStatuses key.
        auto statuses = [&](const char* key, const std::vector<ContainerDef>& cs) {
            if (cs.empty()) return;
            s += fmt::format(R"(,"{}":[)", key);
            for (std::size_t i = 0; i < cs.size(); ++i) {
                if (i) s += ",";
                s += container_status_json(p, cs[i]);
            }
            s += "]";
        };
        statuses("initContainerStatuses", p.init_containers);
        statuses("containerStatuses", p.containers);
    }
    s += "}}";
    return s;
}

// Argument 0 is used twice: the name also fills the kubernetes.io/metadata.name label.
std::string namespace_json(const NamespaceDef& ns, std::uint64_t rv) {
    return fmt::format(
        R"({{"metadata":{{"name":{0},"uid":"{1}","resourceVersion":"{2}","creationTimestamp":"{3}","labels":{{"kubernetes.io/metadata.name":{0}}}}},"spec":{{"finalizers":["kubernetes"]}},"status":{{"phase":"Active"}}}})",
        json_quote(ns.name), ns.uid, rv, stamp(ns.created_ns));
}

// The discovery list for core v1, naming only namespaces, pods and pods/log.
const char* const kApiResources =
    R"({"kind":"APIResourceList","groupVersion":"v1","resources":[)"
    R"({"name":"namespaces","singularName":"namespace","namespaced":false,"kind":"Namespace","verbs":["create","delete","get","list","patch","update","watch"],"shortNames":["ns"]},)"
    R"({"name":"pods","singularName":"pod","namespaced":true,"kind":"Pod","verbs":["create","delete","deletecollection","get","list","patch","update","watch"],"shortNames":["po"],"categories":["all"]},)"
    R"({"name":"pods/log","singularName":"","namespaced":true,"kind":"Pod","verbs":["get"]}]})";

// One leading slash is dropped and the rest is split at every slash, keeping empty segments:
// "/api/v1/" gives "api", "v1", "". An empty path gives one empty segment. The views point into
// the caller's text, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Everything after the first '?', left undecoded; a target without '?' gives an empty string.
std::string raw_query(const std::string& target) {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Only the spellings listed are accepted; "yes" or an empty string gives nullopt.
std::optional<bool> parse_bool(const std::string& v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
    return std::nullopt;
}

// The whole text must be a base-10 integer that fits in 64 bits. "12" gives 12, and "-3" is
// accepted, while "12a", " 12", "+12" and "" give nullopt.
std::optional<std::int64_t> parse_int(const std::string& v) {
    std::int64_t out = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
    return out;
}

}  // namespace veltra::fake_kube
