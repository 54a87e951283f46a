/*
 * Loads kubeconfig files and merges them into named lists of clusters, users and contexts plus a
 * current context. load finds the paths (the KUBECONFIG list, else the home file), and load_files
 * reads each one through read_regular_file with a size cap and a regular-file check. Each file
 * then goes through parse and merge in order. parse walks the YAML with a Reader, which ties every
 * error to the file and resolves relative paths against that file's folder. read_list fills each
 * list through read_cluster, read_user or read_context. Within a file and across files, the first
 * entry of a name and the first current-context set are kept. One cluster extension is passed on
 * to exec plugins as JSON, under a node budget.
 */
#include "platform/kube/kubeconfig.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kube/json_write.hpp"
#include "platform/runtime/dirs.hpp"

namespace veltra::kube {

namespace fs = std::filesystem;

// err gets the errno of a failed system call and stays 0 when a size or file-type check fails, so
// callers can tell ENOENT apart from other failures.
Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes, int* err) {
    if (err) *err = 0;
    auto sys = [&](int e) {
        if (err) *err = e;
        return fail(std::strerror(e));
    };
    // Opened without waiting: a FIFO without a writer would keep a plain open waiting for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return sys(errno);
    // Closes the descriptor on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return sys(errno);
    if (S_ISDIR(st.st_mode)) return sys(EISDIR);
    // Only regular files are read; anything else is refused before any read, with err left at 0.
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file (a pipe, FIFO, socket or device)");
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return fail(fmt::format("it is larger than {} bytes", max_bytes));
    std::string out;
    // One byte more than the stated size, so a file of exactly that size ends with a zero-length
    // read, while a grown file fills the buffer and triggers the growth check. With max 10 and
    // size 4, the buffer is 5 and the second read returns 0.
    out.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            // Grown since the stat: read on up to the cap.
            if (out.size() > max_bytes) return fail(fmt::format("it is larger than {} bytes", max_bytes));
            // With max 10 and a file grown to 12: 5 bytes fill the buffer, it grows to 10, then to
            // 11. Once 11 bytes fill it, 11 exceeds 10 and the read fails.
            out.resize(std::min(out.size() * 2, max_bytes + 1));
        }
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sys(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes) return fail(fmt::format("it is larger than {} bytes", max_bytes));
    // Trims the spare byte and any unused growth.
    out.resize(got);
    return out;
}

namespace {

// Only a cluster extension with exactly this name is converted and kept for plugins.
constexpr std::string_view kExecExtension = "client.authentication.k8s.io/exec";

// Reading one document: every accessor names where it is, so type errors read well.
class Reader {
  public:
    // folder_ is the origin's parent and is used to resolve relative paths. An origin that is a
    // bare file name gives an empty folder.
    explicit Reader(const fs::path& origin) : origin_(origin), folder_(origin.parent_path()) {}

    std::unexpected<Error> bad(std::string_view what) const {
        return fail(fmt::format("kubeconfig file \"{}\": {}", origin_.string(), what));
    }

    // An absent or null key reads as "", the same as an explicit empty value. A map or list is an
    // error that names the key and where it sits.
    Result<std::string> str(const YAML::Node& map, const char* key, std::string_view where) const {
        YAML::Node n = map[key];
        if (!n.IsDefined() || n.IsNull()) return std::string();
        if (!n.IsScalar()) return bad(fmt::format("\"{}\" of {} must be a string", key, where));
        return n.Scalar();
    }

    // Absent or null reads as false. Anything else must be a scalar that yaml-cpp's bool
    // conversion accepts.
    Result<bool> boolean(const YAML::Node& map, const char* key, std::string_view where) const {
        YAML::Node n = map[key];
        if (!n.IsDefined() || n.IsNull()) return false;
        bool v = false;
        if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v))
            return bad(fmt::format("\"{}\" of {} must be true or false", key, where));
        return v;
    }

    // Absent or null gives an empty list. Every item must be a scalar, so a nested list fails.
    Result<std::vector<std::string>> strings(const YAML::Node& map, const char* key,
                                             std::string_view where) const {
        std::vector<std::string> out;
        YAML::Node n = map[key];
        if (!n.IsDefined() || n.IsNull()) return out;
        if (!n.IsSequence()) return bad(fmt::format("\"{}\" of {} must be a list of strings", key, where));
        for (const YAML::Node& item : n) {
            if (!item.IsScalar())
                return bad(fmt::format("\"{}\" of {} must be a list of strings", key, where));
            out.push_back(item.Scalar());
        }
        return out;
    }

    // A path as written, made absolute against the defining file's folder.
    std::string path(const std::string& p) const {
        // With origin /home/u/.kube/config, "certs/ca.pem" becomes /home/u/.kube/certs/ca.pem and
        // "../ca.pem" becomes /home/u/ca.pem. With no folder, a relative path stays as written.
        if (p.empty()) return p;
        fs::path fp(p);
        if (fp.is_absolute() || folder_.empty()) return p;
        return (folder_ / fp).lexically_normal().string();
    }

  private:
    fs::path origin_;
    fs::path folder_;
};

// Same shape as a try-macro: evaluates expr once, returns its error from the enclosing function,
// and otherwise moves the value into lhs.
#define TRY_ASSIGN(lhs, expr)                                   \
    do {                                                        \
        auto _r = (expr);                                       \
        if (!_r) return std::unexpected(std::move(_r.error())); \
        lhs = std::move(*_r);                                   \
    } while (0)

bool is_json_number(const std::string& s) {
    // Matches JSON's number grammar exactly, so plain YAML scalars such as 007, +1, .5 or 0x10 are
    // not numbers here and are written as strings.
    static const std::regex re(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    return std::regex_match(s, re);
}

// YAML as JSON, for the one place a plugin gets a piece of the kubeconfig as it stands. Every
// node written counts against `budget`, aliases followed; false once it is spent (an alias bomb
// would otherwise expand to billions of nodes).
bool to_json(const YAML::Node& n, std::string& out, std::size_t& budget) {
    // Each node written, maps and lists included, takes one unit; map keys take none.
    if (budget == 0) return false;
    --budget;
    switch (n.Type()) {
        case YAML::NodeType::Map: {
            out += '{';
            bool first = true;
            for (const auto& kv : n) {
                if (!first) out += ',';
                first = false;
                // A key that is not a scalar is written as the empty string.
                out += json_quote(kv.first.IsScalar() ? kv.first.Scalar() : std::string());
                out += ':';
                if (!to_json(kv.second, out, budget)) return false;
            }
            out += '}';
            return true;
        }
        case YAML::NodeType::Sequence: {
            out += '[';
            bool first = true;
            for (const auto& item : n) {
                if (!first) out += ',';
                first = false;
                if (!to_json(item, out, budget)) return false;
            }
            out += ']';
            return true;
        }
        case YAML::NodeType::Scalar: {
            const std::string& s = n.Scalar();
            if (n.Tag() != "!") {  // plain (unquoted) scalars carry YAML's own types
                // Only lowercase true and false, JSON-shaped numbers, null and ~ keep a type. A
                // plain True or yes is written as the string "True" or "yes".
                if (s == "true" || s == "false" || is_json_number(s)) {
                    out += s;
                    return true;
                }
                if (s == "null" || s == "~") {
                    out += "null";
                    return true;
                }
            }
            out += json_quote(s);
            return true;
        }
        // Null and undefined nodes become JSON null.
        default:
            out += "null";
            return true;
    }
}

Result<ClusterEntry> read_cluster(const Reader& r, const YAML::Node& n, const std::string& name) {
    const std::string where = fmt::format("cluster \"{}\"", name);
    ClusterEntry c;
    // A cluster entry with no cluster map reads as empty rather than failing; users and contexts
    // behave the same way.
    if (!n.IsDefined() || n.IsNull()) return c;
    if (!n.IsMap()) return r.bad(where + " must be a map");
    TRY_ASSIGN(c.server, r.str(n, "server", where));
    TRY_ASSIGN(c.certificate_authority, r.str(n, "certificate-authority", where));
    // Resolved after reading, so an empty value stays empty.
    c.certificate_authority = r.path(c.certificate_authority);
    TRY_ASSIGN(c.certificate_authority_data, r.str(n, "certificate-authority-data", where));
    TRY_ASSIGN(c.insecure_skip_tls_verify, r.boolean(n, "insecure-skip-tls-verify", where));
    TRY_ASSIGN(c.tls_server_name, r.str(n, "tls-server-name", where));
    TRY_ASSIGN(c.proxy_url, r.str(n, "proxy-url", where));
    YAML::Node ext = n["extensions"];
    // Extensions that are not a list are ignored. Only the first matching entry is converted; a
    // later one with the same name is never read.
    if (ext.IsDefined() && ext.IsSequence()) {
        for (const YAML::Node& e : ext) {
            if (e.IsMap() && e["name"].IsScalar() && e["name"].Scalar() == kExecExtension) {
                // Each extension gets a fresh budget, and running out fails the whole file.
                std::size_t budget = kMaxExpandedNodes;
                if (!to_json(e["extension"], c.exec_extension_json, budget))
                    return r.bad(fmt::format("the exec extension of {} expands to more than {} nodes", where,
                                             kMaxExpandedNodes));
                break;
            }
        }
    }
    return c;
}

Result<ExecConfig> read_exec(const Reader& r, const YAML::Node& n, const std::string& where) {
    ExecConfig x;
    // Called only for a defined, non-null node, so here anything but a map is an error.
    if (!n.IsMap()) return r.bad("\"exec\" of " + where + " must be a map");
    const std::string w = "the exec plugin of " + where;
    TRY_ASSIGN(x.api_version, r.str(n, "apiVersion", w));
    TRY_ASSIGN(x.command, r.str(n, "command", w));
    // A command with a slash is a path and is resolved against the kubeconfig's folder; a bare
    // name is left as written.
    if (x.command.find('/') != std::string::npos) x.command = r.path(x.command);
    TRY_ASSIGN(x.args, r.strings(n, "args", w));
    TRY_ASSIGN(x.interactive_mode, r.str(n, "interactiveMode", w));
    TRY_ASSIGN(x.provide_cluster_info, r.boolean(n, "provideClusterInfo", w));
    TRY_ASSIGN(x.install_hint, r.str(n, "installHint", w));
    YAML::Node env = n["env"];
    if (env.IsDefined() && !env.IsNull()) {
        if (!env.IsSequence()) return r.bad("\"env\" of " + w + " must be a list");
        for (const YAML::Node& e : env) {
            // Each env entry must be a map; a missing name or value reads as empty.
            if (!e.IsMap()) return r.bad("\"env\" of " + w + " must be a list of name and value");
            ExecEnvVar v;
            TRY_ASSIGN(v.name, r.str(e, "name", w));
            TRY_ASSIGN(v.value, r.str(e, "value", w));
            x.env.push_back(std::move(v));
        }
    }
    return x;
}

Result<UserEntry> read_user(const Reader& r, const YAML::Node& n, const std::string& name) {
    const std::string where = fmt::format("user \"{}\"", name);
    UserEntry u;
    if (!n.IsDefined() || n.IsNull()) return u;
    if (!n.IsMap()) return r.bad(where + " must be a map");
    TRY_ASSIGN(u.client_certificate, r.str(n, "client-certificate", where));
    u.client_certificate = r.path(u.client_certificate);
    TRY_ASSIGN(u.client_certificate_data, r.str(n, "client-certificate-data", where));
    TRY_ASSIGN(u.client_key, r.str(n, "client-key", where));
    u.client_key = r.path(u.client_key);
    TRY_ASSIGN(u.client_key_data, r.str(n, "client-key-data", where));
    TRY_ASSIGN(u.token, r.str(n, "token", where));
    TRY_ASSIGN(u.token_file, r.str(n, "tokenFile", where));
    // Only the file paths are resolved. The inline -data fields and the token are kept as written.
    u.token_file = r.path(u.token_file);
    TRY_ASSIGN(u.username, r.str(n, "username", where));
    TRY_ASSIGN(u.password, r.str(n, "password", where));
    TRY_ASSIGN(u.impersonate, r.str(n, "as", where));
    TRY_ASSIGN(u.impersonate_uid, r.str(n, "as-uid", where));
    TRY_ASSIGN(u.impersonate_groups, r.strings(n, "as-groups", where));
    YAML::Node extra = n["as-user-extra"];
    if (extra.IsDefined() && !extra.IsNull()) {
        if (!extra.IsMap()) return r.bad("\"as-user-extra\" of " + where + " must be a map of lists");
        // Each key maps to a list of strings. A null value gives an empty list, and any other
        // shape fails.
        for (const auto& kv : extra) {
            if (!kv.first.IsScalar())
                return r.bad("\"as-user-extra\" of " + where + " must be a map of lists");
            std::vector<std::string> values;
            if (kv.second.IsSequence()) {
                for (const YAML::Node& v : kv.second) {
                    if (!v.IsScalar())
                        return r.bad("\"as-user-extra\" of " + where + " must be a map of lists");
                    values.push_back(v.Scalar());
                }
            } else if (!kv.second.IsNull()) {
                return r.bad("\"as-user-extra\" of " + where + " must be a map of lists");
            }
            u.impersonate_extra[kv.first.Scalar()] = std::move(values);
        }
    }
    YAML::Node exec = n["exec"];
    if (exec.IsDefined() && !exec.IsNull()) {
        ExecConfig x;
        TRY_ASSIGN(x, read_exec(r, exec, where));
        u.exec = std::move(x);
    }
    return u;
}

Result<ContextEntry> read_context(const Reader& r, const YAML::Node& n, const std::string& name) {
    const std::string where = fmt::format("context \"{}\"", name);
    ContextEntry c;
    if (!n.IsDefined() || n.IsNull()) return c;
    if (!n.IsMap()) return r.bad(where + " must be a map");
    TRY_ASSIGN(c.cluster, r.str(n, "cluster", where));
    TRY_ASSIGN(c.user, r.str(n, "user", where));
    TRY_ASSIGN(c.namespace_, r.str(n, "namespace", where));
    return c;
}

// Reads one of the named lists ("clusters", "users", "contexts"); within a file, too, the first
// entry of a name wins.
template <class T, class ReadFn>
Result<void> read_list(const Reader& r, const YAML::Node& root, const char* list, const char* inner,
                       std::vector<Named<T>>& out, ReadFn read) {
    YAML::Node n = root[list];
    if (!n.IsDefined() || n.IsNull()) return {};
    if (!n.IsSequence()) return r.bad(fmt::format("\"{}\" must be a list", list));
    std::unordered_set<std::string> seen;
    // Names already in out count as taken, so calling this on a partly filled list keeps the
    // earlier entries.
    for (const auto& e : out) seen.insert(e.name);
    for (const YAML::Node& item : n) {
        if (!item.IsMap()) return r.bad(fmt::format("every entry of \"{}\" must be a map", list));
        std::string name;
        TRY_ASSIGN(name, r.str(item, "name", fmt::format("an entry of \"{}\"", list)));
        T entry;
        // A missing inner map passes an undefined node and gives an empty entry. The entry is
        // read, and can fail the file, even when its name is a repeat that is then dropped.
        TRY_ASSIGN(entry, read(r, item[inner], name));
        // With two clusters named "dev", the first is kept and the second is dropped.
        if (seen.insert(name).second) out.push_back({std::move(name), std::move(entry)});
    }
    return {};
}

// A linear scan that returns the first match. read_list and merge_named keep names unique, and the
// pointer stays valid only while the vector is unchanged.
template <class T>
const T* find_named(const std::vector<Named<T>>& v, std::string_view name) {
    for (const auto& e : v)
        if (e.name == name) return &e.entry;
    return nullptr;
}

template <class T>
void merge_named(std::vector<Named<T>>& into, std::vector<Named<T>>&& from) {
    // One set of the names so far, so that merging many entries stays linear.
    std::unordered_set<std::string> seen;
    seen.reserve(into.size() + from.size());
    for (const auto& e : into) seen.insert(e.name);
    for (auto& e : from)
        if (seen.insert(e.name).second) into.push_back(std::move(e));
}

}  // namespace

// Any yaml-cpp exception thrown while loading or reading becomes an error that names the file.
Result<Kubeconfig> Kubeconfig::parse(std::string_view yaml, const fs::path& origin) {
    Reader r(origin);
    Kubeconfig cfg;
    try {
        YAML::Node root = YAML::Load(std::string(yaml));
        // An empty document loads as null or undefined and yields an empty config rather than an
        // error.
        if (!root.IsDefined() || root.IsNull()) return cfg;
        // A document that is only an empty scalar is treated the same way.
        if (root.IsScalar() && root.Scalar().empty()) return cfg;
        if (!root.IsMap()) return r.bad("the document is not a map");
        // Clusters, then users, then contexts; the first list that fails ends the parse.
        if (auto ok = read_list(r, root, "clusters", "cluster", cfg.clusters_, read_cluster); !ok)
            return std::unexpected(ok.error());
        if (auto ok = read_list(r, root, "users", "user", cfg.users_, read_user); !ok)
            return std::unexpected(ok.error());
        if (auto ok = read_list(r, root, "contexts", "context", cfg.contexts_, read_context); !ok)
            return std::unexpected(ok.error());
        TRY_ASSIGN(cfg.current_context_, r.str(root, "current-context", "the kubeconfig"));
    } catch (const YAML::Exception& e) {
        // yaml-cpp's texts give the position and the kind of mistake, never the content.
        return fail(fmt::format("could not parse kubeconfig file \"{}\": {}", origin.string(), e.what()));
    }
    return cfg;
}

// Entries of other are added only under names not yet present, so the earlier file wins for each
// name. current-context is taken from other only while none is set.
void Kubeconfig::merge(Kubeconfig&& other) {
    merge_named(clusters_, std::move(other.clusters_));
    merge_named(users_, std::move(other.users_));
    merge_named(contexts_, std::move(other.contexts_));
    if (current_context_.empty()) current_context_ = std::move(other.current_context_);
}

// Files are read and merged in the order given, so the first file wins on conflicts.
Result<Kubeconfig> Kubeconfig::load_files(const std::vector<fs::path>& files, bool skip_missing) {
    Kubeconfig cfg;
    bool any = false;
    for (const fs::path& p : files) {
        int err = 0;
        auto text = read_regular_file(p, kMaxKubeconfigBytes, &err);
        if (!text) {
            // A missing file is skipped only when skip_missing is set. A file that cannot be read
            // for any other reason, or is too large, fails the load.
            if (skip_missing && err == ENOENT) continue;
            return fail(
                fmt::format("could not read kubeconfig file \"{}\": {}", p.string(), text.error().message));
        }
        auto one = parse(*text, p);
        if (!one) return std::unexpected(one.error());
        cfg.merge(std::move(*one));
        any = true;
    }
    // KUBECONFIG=a:b with both files missing gives "no kubeconfig file found (looked for "a",
    // "b")".
    if (!any) {
        std::string names;
        for (const fs::path& p : files) names += (names.empty() ? "\"" : ", \"") + p.string() + "\"";
        return fail(files.empty() ? std::string("no kubeconfig file to read")
                                  : fmt::format("no kubeconfig file found (looked for {})", names));
    }
    return cfg;
}

// KUBECONFIG is split on colons, dropping empty items and later repeats: "a::b:a" gives a, b.
std::vector<fs::path> kubeconfig_paths(const Env& env, bool* from_variable) {
    std::vector<fs::path> out;
    if (auto list = env.get("KUBECONFIG")) {
        std::string_view rest = *list;
        while (true) {
            size_t colon = rest.find(':');
            std::string_view item = rest.substr(0, colon);
            if (!item.empty() && std::find(out.begin(), out.end(), fs::path(item)) == out.end())
                out.emplace_back(item);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // True only when the variable yielded at least one path; an empty or all-colon value falls
    // back to the home file.
    if (from_variable) *from_variable = !out.empty();
    if (out.empty()) {
        // HOME, else the user database, as the data folder is found.
        if (auto home = home_dir(env.get("HOME"))) out.push_back(*home / ".kube" / "config");
    }
    return out;
}

Result<Kubeconfig> Kubeconfig::load(const Env& env) {
    bool from_variable = false;
    auto paths = kubeconfig_paths(env, &from_variable);
    if (paths.empty())
        return fail("no kubeconfig file to read: KUBECONFIG is not set and the home folder is unknown");
    // Missing files are skipped only for paths from KUBECONFIG; a missing default home file is an
    // error.
    return load_files(paths, from_variable);
}

// Names come in the order they were first seen across the merged files.
std::vector<std::string> Kubeconfig::context_names() const {
    std::vector<std::string> out;
    out.reserve(contexts_.size());
    for (const auto& c : contexts_) out.push_back(c.name);
    return out;
}

const ContextEntry* Kubeconfig::find_context(std::string_view name) const {
    return find_named(contexts_, name);
}
const ClusterEntry* Kubeconfig::find_cluster(std::string_view name) const {
    return find_named(clusters_, name);
}
const UserEntry* Kubeconfig::find_user(std::string_view name) const {
    return find_named(users_, name);
}

}  // namespace veltra::kube
