/*
 * Turns scenario YAML into a Scenario: namespaces, pods with their containers and logs, static
 * files, endless paths and a mode. parse_scenario walks the top-level keys and hands each pod to
 * Reader, which reads the containers and their log definitions in turn. Reader carries the start
 * time that every relative time counts back from, and the node path that prefixes its error texts.
 * Defaults fill whatever the YAML leaves out, and each parse draws fresh uids from random_hex.
 * yaml-cpp exceptions thrown anywhere below are caught at the top and returned as a single error.
 */
#include "scenario.hpp"

#include <set>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "pki.hpp"

namespace veltra::fake_kube {
namespace {

constexpr std::int64_t kNs = 1'000'000'000;
// A previous container instance ran before the current one; its relative stamps sit an hour earlier.
constexpr std::int64_t kPreviousShift = 3600 * kNs;

// 16 random bytes give 32 hex digits, cut into groups of 8, 4, 4, 4 and 12 in UUID form.
std::string uid() {
    std::string h = random_hex(16);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

// Each nested reader copies start_ns and extends `where`, as in "pods/default/web/app", so an
// error names the exact node.
struct Reader {
    std::int64_t start_ns;
    std::string where;  // path of the node being read, for error texts

    Error err(const std::string& what) const { return Error(fmt::format("scenario: {}: {}", where, what)); }

    // The absolute key wins over the ago key, and with neither the fallback is used. Ago is in
    // seconds and may be fractional: created_ago: 1.5 with start S gives S - 1,500,000,000 ns.
    Result<std::int64_t> time_of(const YAML::Node& n, const char* abs_key, const char* ago_key,
                                 std::int64_t fallback) const {
        if (n[abs_key]) {
            auto t = parse_rfc3339(n[abs_key].as<std::string>());
            if (!t) return std::unexpected(err(fmt::format("{} is not an RFC 3339 time", abs_key)));
            return *t;
        }
        if (n[ago_key]) return start_ns - static_cast<std::int64_t>(n[ago_key].as<double>() * 1e9);
        return fallback;
    }

    // Fixed lines: "TEXT", "<RFC 3339 stamp> TEXT", or {time|ago, text}. Unstamped lines get one second
    // each, ending just before `end_ns`.
    Result<std::vector<LogLine>> lines(const YAML::Node& n, std::int64_t end_ns) const {
        std::vector<LogLine> out;
        if (!n) return out;
        if (!n.IsSequence()) return std::unexpected(err("lines must be a list"));
        const auto count = static_cast<std::int64_t>(n.size());
        for (std::int64_t i = 0; i < count; ++i) {
            const YAML::Node item = n[static_cast<std::size_t>(i)];
            // A line's slot depends only on its index. With 3 unstamped lines and end E, they get
            // E-3s, E-2s and E-1s, and a stamped line among them does not shift the others.
            std::int64_t fallback = end_ns - (count - i) * kNs;
            if (item.IsMap()) {
                auto t = time_of(item, "time", "ago", fallback);
                if (!t) return std::unexpected(t.error());
                out.push_back({*t, item["text"].as<std::string>("")});
                continue;
            }
            std::string text = item.as<std::string>();
            auto space = text.find(' ');
            if (space != std::string::npos) {
                // When the first word is not an RFC 3339 time, the whole text, space included, is
                // kept with the slot time.
                if (auto t = parse_rfc3339(std::string_view(text).substr(0, space))) {
                    out.push_back({*t, text.substr(space + 1)});
                    continue;
                }
            }
            out.push_back({fallback, std::move(text)});
        }
        return out;
    }

    // shift moves the whole log back, by an hour for a previous instance. Prewritten lines end
    // where the log ends, and fixed lines are placed before them: 10 prewritten lines at 100 ms
    // from start S begin at S-1s, and the fixed lines end at S-1s.
    Result<LogDef> log(const YAML::Node& n, std::int64_t shift) const {
        LogDef def;
        std::int64_t end_fixed = start_ns - shift;
        if (const YAML::Node p = n["prewritten"]) {
            if (p.IsScalar()) {
                def.prewritten.count = p.as<std::uint64_t>();
            } else {
                def.prewritten.count = p["count"].as<std::uint64_t>(0);
                if (p["text"]) def.prewritten.text = p["text"].as<std::string>();
                if (p["interval_ms"])
                    def.prewritten.interval_ns =
                        static_cast<std::int64_t>(p["interval_ms"].as<double>() * 1e6);
            }
            if (def.prewritten.text.empty())
                def.prewritten.text =
                    "level=info msg=\"request served\" seq={n} path=/api/items/{r} status=200";
            // The check also applies when a bare count is given and the interval stays at LogDef's
            // own default.
            if (def.prewritten.interval_ns <= 0)
                return std::unexpected(err("prewritten interval_ms must be > 0"));
            def.prewritten.first_ns =
                end_fixed - static_cast<std::int64_t>(def.prewritten.count) * def.prewritten.interval_ns;
            // A count of 0 leaves the fixed lines ending at the log's end.
            if (def.prewritten.count > 0) end_fixed = def.prewritten.first_ns;
        }
        auto fixed = lines(n["lines"], end_fixed);
        if (!fixed) return std::unexpected(fixed.error());
        def.lines = std::move(*fixed);
        // `texts` and `text` may both be given, with `text` appended after the list. If neither is
        // given, one default template is used.
        if (const YAML::Node g = n["generate"]) {
            def.generate.rate = g["rate"].as<double>(1.0);
            if (def.generate.rate <= 0) return std::unexpected(err("generate rate must be > 0"));
            if (g["texts"]) {
                for (const auto& t : g["texts"]) def.generate.texts.push_back(t.as<std::string>());
            }
            if (g["text"]) def.generate.texts.push_back(g["text"].as<std::string>());
            if (def.generate.texts.empty()) def.generate.texts.push_back("generated line {n}");
            if (g["count"]) def.generate.count = g["count"].as<std::uint64_t>();
        }
        return def;
    }

    // A container is either a bare name or a map; only the map form can set state, logs, previous,
    // error and the other options.
    Result<ContainerDef> container(const YAML::Node& n, const PodDef& pod) const {
        ContainerDef c;
        if (n.IsScalar()) {
            c.name = n.as<std::string>();
        } else {
            c.name = n["name"].as<std::string>("");
        }
        if (c.name.empty()) return std::unexpected(err("a container needs a name"));
        Reader r{start_ns, where + "/" + c.name};
        c.image =
            n.IsMap() && n["image"] ? n["image"].as<std::string>() : "registry.example/" + c.name + ":1.0";
        // The state follows the pod's phase unless the scenario says otherwise.
        if (pod.phase == "Pending") {
            // Running and any other phase leave the state and reason at ContainerDef's defaults.
            c.state = ContainerState::Waiting;
            c.reason = "ContainerCreating";
        } else if (pod.phase == "Succeeded") {
            c.state = ContainerState::Terminated;
            c.reason = "Completed";
        } else if (pod.phase == "Failed") {
            c.state = ContainerState::Terminated;
            c.reason = "Error";
            c.exit_code = 1;
        }
        if (n.IsMap()) {
            // An explicit state keeps the phase's reason only where it fits. Waiting turns
            // Completed or Error back into ContainerCreating, and terminated turns
            // ContainerCreating into Completed. An explicit reason below overrides either.
            if (const YAML::Node s = n["state"]) {
                std::string st = s.as<std::string>();
                if (st == "running") {
                    c.state = ContainerState::Running;
                    c.reason.clear();
                } else if (st == "waiting") {
                    c.state = ContainerState::Waiting;
                    if (c.reason.empty() || c.reason == "Completed" || c.reason == "Error")
                        c.reason = "ContainerCreating";
                } else if (st == "terminated") {
                    c.state = ContainerState::Terminated;
                    if (c.reason.empty() || c.reason == "ContainerCreating") c.reason = "Completed";
                } else {
                    return std::unexpected(r.err("state must be running, waiting or terminated"));
                }
            }
            if (n["reason"]) c.reason = n["reason"].as<std::string>();
            if (n["exit_code"]) c.exit_code = n["exit_code"].as<int>();
            if (n["restarts"]) c.restarts = n["restarts"].as<int>();
            // The current log is read from the container's own map, with no shift.
            auto lg = r.log(n, 0);
            if (!lg) return std::unexpected(lg.error());
            c.log = std::move(*lg);
            if (const YAML::Node p = n["previous"]) {
                auto prev = r.log(p, kPreviousShift);
                if (!prev) return std::unexpected(prev.error());
                c.previous = std::move(*prev);
                // A previous log implies at least one restart, so the previous instance number
                // restarts - 1 is never below 0.
                if (c.restarts == 0) c.restarts = 1;
            }
            // Unless set, ends is true only for a terminated container.
            c.ends = n["ends"] ? n["ends"].as<bool>() : c.state == ContainerState::Terminated;
            if (n["break_after"]) c.break_after = n["break_after"].as<std::uint64_t>();
            if (const YAML::Node e = n["error"]) {
                StatusReply s;
                // Without a code the error is a 500 InternalError; any other code defaults to the
                // reason BadRequest.
                s.code = e["code"].as<int>(500);
                s.reason = e["reason"].as<std::string>(s.code == 500 ? "InternalError" : "BadRequest");
                s.message = e["message"].as<std::string>("an error on the server");
                c.error = std::move(s);
            }
            c.silent = n["silent"].as<bool>(false);
        } else {
            c.ends = c.state == ContainerState::Terminated;
        }
        // A container that ends must know when its generated lines stop, so a generate count is
        // required whenever the rate is above zero.
        if (c.ends && c.log.generate.rate > 0 && !c.log.generate.count)
            return std::unexpected(r.err("a container that ends needs a generate count"));
        return c;
    }

    // Defaults: namespace "default", phase Running, created one hour before start, and node
    // "node-1". A null node clears the node, so the pod is written without IPs or container
    // statuses.
    Result<PodDef> pod(const YAML::Node& n) const {
        PodDef p;
        p.name = n["name"].as<std::string>("");
        if (p.name.empty()) return std::unexpected(err("a pod needs a name"));
        p.ns = n["namespace"].as<std::string>("default");
        Reader r{start_ns, "pods/" + p.ns + "/" + p.name};
        p.phase = n["phase"].as<std::string>("Running");
        auto created = r.time_of(n, "created", "created_ago", start_ns - 3600 * kNs);
        if (!created) return std::unexpected(created.error());
        p.created_ns = *created;
        p.node = "node-1";
        if (const YAML::Node node = n["node"]) p.node = node.IsNull() ? "" : node.as<std::string>();
        p.uid = uid();
        if (const YAML::Node labels = n["labels"]) {
            for (const auto& kv : labels) p.labels[kv.first.as<std::string>()] = kv.second.as<std::string>();
        }
        // Names must be unique across init and regular containers together, so an init container
        // and a container both named "app" are rejected.
        std::set<std::string> names;
        // Init containers are read first, and each list keeps its YAML order.
        for (const char* key : {"initContainers", "containers"}) {
            for (const auto& cn : n[key]) {
                auto c = r.container(cn, p);
                if (!c) return std::unexpected(c.error());
                if (!names.insert(c->name).second)
                    return std::unexpected(r.err("container " + c->name + " appears twice"));
                (std::string_view(key) == "containers" ? p.containers : p.init_containers)
                    .push_back(std::move(*c));
            }
        }
        return p;
    }
};

}  // namespace

// Only the exact tokens {n} and {r} are replaced, and any other brace text is copied as is:
// "seq={n}" with n 7 gives "seq=7".
std::string expand_template(std::string_view text, std::uint64_t n) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}') {
            if (text[i + 1] == 'n') {
                out += std::to_string(n);
                i += 2;
                continue;
            }
            if (text[i + 1] == 'r') {
                // A stable scatter of n, so generated values vary without a random generator.
                std::uint64_t x = n * 0x9E3779B97F4A7C15ULL;
                x ^= x >> 29;
                out += std::to_string(x % 999 + 1);
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Every call draws new uids, so two parses of the same YAML differ in their uids.
Result<Scenario> parse_scenario(std::string_view yaml, std::int64_t start_ns) {
    try {
        YAML::Node root = YAML::Load(std::string(yaml));
        Scenario sc;
        Reader r{start_ns, "scenario"};
        // An empty document returns before viewer_namespace and mode are set, leaving them at
        // Scenario's own defaults.
        if (root.IsNull()) return sc;
        if (!root.IsMap()) return std::unexpected(r.err("the top level must be a map"));
        // Namespaces given as bare names, or without a time, count as created one day before
        // start.
        for (const auto& n : root["namespaces"]) {
            NamespaceDef ns;
            if (n.IsScalar()) {
                ns.name = n.as<std::string>();
                ns.created_ns = start_ns - 86400 * kNs;
            } else {
                ns.name = n["name"].as<std::string>("");
                auto t = r.time_of(n, "created", "created_ago", start_ns - 86400 * kNs);
                if (!t) return std::unexpected(t.error());
                ns.created_ns = *t;
            }
            if (ns.name.empty()) return std::unexpected(r.err("a namespace needs a name"));
            ns.uid = uid();
            sc.namespaces.push_back(std::move(ns));
        }
        // Pods are keyed by namespace and name, so the same pod name may appear in two namespaces.
        std::set<std::string> pod_keys;
        for (const auto& n : root["pods"]) {
            auto p = r.pod(n);
            if (!p) return std::unexpected(p.error());
            if (!pod_keys.insert(p->ns + "/" + p->name).second)
                return std::unexpected(r.err("pod " + p->ns + "/" + p->name + " appears twice"));
            sc.pods.push_back(std::move(*p));
        }
        // Without viewer_namespace, the first listed namespace is used, and failing that
        // "default".
        if (root["viewer_namespace"]) {
            sc.viewer_namespace = root["viewer_namespace"].as<std::string>();
        } else if (!sc.namespaces.empty()) {
            sc.viewer_namespace = sc.namespaces.front().name;
        } else {
            sc.viewer_namespace = "default";
        }
        // A missing mode keeps Scenario's default; an unknown one is an error.
        if (root["mode"]) {
            std::string m = root["mode"].as<std::string>();
            if (m == "normal")
                sc.mode = Mode::Normal;
            else if (m == "silent")
                sc.mode = Mode::Silent;
            else if (m == "unauthorized")
                sc.mode = Mode::Unauthorized;
            else if (m == "server-error")
                sc.mode = Mode::ServerError;
            else
                return std::unexpected(r.err("mode must be normal, silent, unauthorized or server-error"));
        }
        // Keys are the served paths. A scalar value is the body with status 200 and the default
        // content type, while a map may also set status and content_type.
        for (const auto& kv : root["static"]) {
            StaticFile f;
            const YAML::Node v = kv.second;
            if (v.IsScalar()) {
                f.body = v.as<std::string>();
            } else {
                f.body = v["body"].as<std::string>("");
                f.status = v["status"].as<int>(200);
                f.content_type = v["content_type"].as<std::string>(f.content_type);
            }
            sc.statics[kv.first.as<std::string>()] = std::move(f);
        }
        for (const auto& n : root["endless"]) sc.endless.insert(n.as<std::string>());
        return sc;
    } catch (const YAML::Exception& e) {
        return fail(std::string("scenario: ") + e.what());
    }
}

}  // namespace veltra::fake_kube
