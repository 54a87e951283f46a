/*
 * Runs the credential plugins a kubeconfig names and turns their printed ExecCredential into a
 * token or a client certificate and key. make_exec_plugin checks the configured fields once.
 * run_plugin resolves the command, builds its environment with KUBERNETES_EXEC_INFO, spawns it
 * with standard output on a pipe, and collects that output through RunningPlugin while honouring a
 * stop token and a deadline. It then reaps the process and hands the text to
 * parse_exec_credential. ExecCredentialCache keys each plugin by its settings, lets concurrent
 * callers share one run, and reuses the credential until it expires or is invalidated.
 */
#include "platform/kube/exec_credential.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/http/pem.hpp"
#include "platform/kube/encoding.hpp"

namespace veltra::kube {

namespace {

// The only accepted apiVersions. parse_exec_credential also requires the plugin to echo back the
// configured one exactly.
constexpr std::string_view kV1 = "client.authentication.k8s.io/v1";
constexpr std::string_view kV1beta1 = "client.authentication.k8s.io/v1beta1";
// An ExecCredential is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxOutput = 4 << 20;

// Prefixes every plugin error with the command and the user, so callers can show it without
// further context.
std::unexpected<Error> plugin_fail(const ExecPlugin& p, std::string_view why) {
    return fail(fmt::format("exec plugin \"{}\" of user \"{}\": {}", p.command, p.user, why));
}

// stat follows symlinks, so a link to an executable regular file passes. A directory fails even
// when its search bit is set.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare name is looked up in PATH; a path was made absolute when the kubeconfig was read.
Result<std::string> resolve_command(const ExecPlugin& p, const Env& env) {
    // An empty command fails at once instead of searching PATH.
    if (p.command.empty()) return plugin_fail(p, "no command given");
    // A command holding a '/' is used as written, with no PATH search.
    if (p.command.find('/') != std::string::npos) {
        if (is_executable_file(p.command)) return p.command;
    } else {
        // An unset PATH falls back to this list. An empty entry means the working directory, so
        // "/a::/b" tries /a, then ".", then /b.
        std::string path = env.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
        std::string_view rest = path;
        while (true) {
            size_t colon = rest.find(':');
            std::string dir(rest.substr(0, colon));
            if (dir.empty()) dir = ".";
            std::string candidate = dir + "/" + p.command;
            if (is_executable_file(candidate)) return candidate;
            // The last entry has no colon after it; it has now been tried.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    std::string why = fmt::format("executable \"{}\" not found", p.command);
    if (!p.install_hint.empty()) why += "; " + p.install_hint;
    return fail(fmt::format("exec plugin of user \"{}\": {}", p.user, why));
}

// The value of KUBERNETES_EXEC_INFO. cluster_json is inserted unchanged and is already empty
// unless provideClusterInfo was set. With no cluster and no terminal, spec is
// {"interactive":false}.
std::string exec_info(const ExecPlugin& p, bool interactive) {
    std::string spec = "{";
    if (!p.cluster_json.empty()) spec += "\"cluster\":" + p.cluster_json + ",";
    spec += interactive ? "\"interactive\":true}" : "\"interactive\":false}";
    return fmt::format(R"({{"kind":"ExecCredential","apiVersion":"{}","spec":{}}})", p.api_version, spec);
}

// Owns one descriptor and closes it on scope exit. Ownership is moved out with std::exchange so
// only one closer remains.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Copies the settings first so that errors can name the user, then checks apiVersion and
// interactiveMode.
Result<ExecPlugin> make_exec_plugin(const ExecConfig& cfg, std::string user, std::string cluster_json) {
    ExecPlugin p;
    p.user = std::move(user);
    p.api_version = cfg.api_version;
    p.command = cfg.command;
    p.args = cfg.args;
    p.env = cfg.env;
    p.install_hint = cfg.install_hint;
    p.cluster_json = cfg.provide_cluster_info ? std::move(cluster_json) : std::string();
    if (cfg.api_version != kV1 && cfg.api_version != kV1beta1)
        return fail(fmt::format("exec plugin: invalid apiVersion \"{}\"", cfg.api_version));
    // v1 requires interactiveMode, while v1beta1 defaults it to IfAvailable.
    if (cfg.interactive_mode.empty()) {
        if (cfg.api_version == kV1)
            return fail(fmt::format(
                "exec plugin: interactiveMode must be specified for {} to use exec authentication plugin",
                p.user));
        p.mode = InteractiveMode::IfAvailable;
    } else if (cfg.interactive_mode == "Never") {
        p.mode = InteractiveMode::Never;
    } else if (cfg.interactive_mode == "IfAvailable") {
        p.mode = InteractiveMode::IfAvailable;
    } else if (cfg.interactive_mode == "Always") {
        p.mode = InteractiveMode::Always;
    } else {
        return fail(fmt::format("exec plugin: invalid interactiveMode \"{}\"", cfg.interactive_mode));
    }
    return p;
}

namespace {

// How a plugin's run ended before it could be read.
enum class Cut { None, Stopped, TimedOut };

// What the caller is told of a run, or a wait for another caller's run, that was cut short.
constexpr const char* kStoppedText = "it was stopped before it finished";
constexpr const char* kTimedOutText = "it did not finish in time";

// cut tells the cache whether a failure belongs to the plugin, and is then remembered, or to this
// caller's limits.
struct RunOutcome {
    Result<ExecCredential> cred;
    Cut cut = Cut::None;
};

using SteadyClock = std::chrono::steady_clock;

// Process id, standard output and wake-up descriptors of one running plugin.
class RunningPlugin {
  public:
    // If pidfd_open or eventfd fails, the descriptor stays -1. collect then polls every 20 ms for
    // the exit, or goes without the wake-up.
    RunningPlugin(pid_t pid, int out, bool own_group) : pid_(pid), own_group_(own_group) {
        out_.fd = out;
        // pidfd_open tells the exit through poll; kernels before 5.3 make us look every 20 ms.
        pidfd_.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        wake_.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    RunningPlugin(const RunningPlugin&) = delete;
    RunningPlugin& operator=(const RunningPlugin&) = delete;
    // Whatever happened, the plugin does not outlive its run and leaves no zombie.
    ~RunningPlugin() {
        if (!reaped_) {
            kill();
            reap();
        }
    }

    // Called from the stop callback, possibly on another thread. poll returns, and the loop sees
    // stop_requested and returns. The counter is never drained because no later iteration follows.
    void wake() const noexcept {
        if (wake_.fd >= 0) (void)!::eventfd_write(wake_.fd, 1);
    }

    // Reads the output until the plugin has closed it and ended, or the wait is over.
    Cut collect(std::string& out, bool& too_long, const PluginWait& wait, std::string& error) {
        bool exited = false;
        char buf[8192];
        // Ends only when the pipe has reached end of file and the process has exited. A plugin
        // that closes its output early is still waited for, and output from a child still holding
        // the pipe is read to the end.
        while (out_.fd >= 0 || !exited) {
            if (wait.stop.stop_requested()) return Cut::Stopped;
            int timeout_ms = -1;
            if (wait.deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*wait.deadline - SteadyClock::now());
                if (left.count() <= 0) return Cut::TimedOut;
                // Capped at 60 s so a long deadline is rechecked against the clock; -1 means poll
                // without a timeout.
                timeout_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
            }
            // Without a pidfd nothing signals the exit, so poll wakes at least every 20 ms to run
            // waitid again.
            if (!exited && pidfd_.fd < 0) timeout_ms = timeout_ms < 0 ? 20 : std::min(timeout_ms, 20);
            pollfd fds[3];
            nfds_t n = 0;
            // Slots are packed in order. With all three descriptors open, the output is at 0, the
            // pidfd at 1 and the eventfd at 2.
            const int out_at = out_.fd >= 0 ? static_cast<int>(n++) : -1;
            if (out_at >= 0) fds[out_at] = {out_.fd, POLLIN, 0};
            if (!exited && pidfd_.fd >= 0) fds[n++] = {pidfd_.fd, POLLIN, 0};
            if (wake_.fd >= 0) fds[n++] = {wake_.fd, POLLIN, 0};
            // A signal interrupting poll just starts another pass of the loop.
            if (::poll(fds, n, timeout_ms) < 0 && errno != EINTR) {
                error = std::string("could not wait for it: ") + std::strerror(errno);
                return Cut::None;
            }
            // Any revents, including POLLHUP, leads to a read; end of file or a hard error closes
            // the pipe, which ends the reading.
            if (out_at >= 0 && fds[out_at].revents != 0) {
                const ssize_t got = ::read(out_.fd, buf, sizeof buf);
                if (got > 0) {
                    // An oversized chunk is discarded but reading goes on, so the plugin is never
                    // blocked on a full pipe. Once too_long is set, the output is reported as too
                    // large and never parsed; the limit is 4 << 20 = 4194304 bytes.
                    if (out.size() + static_cast<size_t>(got) > kMaxOutput)
                        too_long = true;
                    else
                        out.append(buf, static_cast<size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ::close(std::exchange(out_.fd, -1));
                }
            }
            // WNOWAIT leaves the plugin a zombie until it is reaped: its process group id stays
            // ours for as long as we may still send it a signal.
            siginfo_t info{};
            // WNOHANG keeps this from blocking; si_pid stays 0 while the plugin is still running.
            if (!exited &&
                ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_)
                exited = true;
        }
        return Cut::None;
    }

    // A negative pid signals the whole process group, which the plugin leads only when it was
    // spawned non-interactive. The plugin itself is signalled either way.
    void kill() const {
        if (own_group_) ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }

    // The plugin's wait status; it has ended or been killed, so this returns at once.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

  private:
    pid_t pid_;
    bool own_group_;
    bool reaped_ = false;
    Fd out_, pidfd_, wake_;
};

RunOutcome run_plugin(const ExecPlugin& p, const Env& host_env, bool stdin_is_terminal,
                      const PluginWait& wait) {
    // Always mode without a terminal fails before any process is started.
    if (p.mode == InteractiveMode::Always && !stdin_is_terminal)
        return {plugin_fail(p, "it needs an interactive terminal, and standard input is not a terminal")};
    const bool interactive = p.mode != InteractiveMode::Never && stdin_is_terminal;
    auto path = resolve_command(p, host_env);
    if (!path) return {std::unexpected(path.error())};

    // The plugin's own env entries override the host's. KUBERNETES_EXEC_INFO is set last, so it
    // overrides both.
    auto vars = host_env.vars();
    for (const ExecEnvVar& v : p.env) vars[v.name] = v.value;
    vars["KUBERNETES_EXEC_INFO"] = exec_info(p, interactive);
    std::vector<std::string> env_text;
    env_text.reserve(vars.size());
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointer arrays are built only after the text vectors are complete, so no reallocation
    // can move the strings they point into.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    // argv[0] is the resolved path rather than the configured name.
    std::vector<std::string> arg_text{*path};
    arg_text.insert(arg_text.end(), p.args.begin(), p.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    // Both ends are close-on-exec, so the plugin does not inherit the read end. The dup2 onto
    // standard output yields a descriptor without that flag.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {plugin_fail(p, std::string("could not make a pipe: ") + std::strerror(errno))};
    Fd rd{fds[0]}, wr{fds[1]};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, wr.fd, STDOUT_FILENO);
    // Without a terminal the plugin must not wait for input that never comes.
    if (!interactive) posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A group of its own lets a kill reach whatever the plugin started. A plugin that may ask the
    // user stays in ours: only the terminal's foreground group may read from it.
    // The program ignores SIGPIPE; the plugin gets the default back, as from any shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (!interactive) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path->c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns its error number instead of setting errno. Closing the parent's write
    // end next lets end of file arrive once the plugin and its children close theirs.
    if (rc != 0) return {plugin_fail(p, std::string("could not start it: ") + std::strerror(rc))};
    ::close(std::exchange(wr.fd, -1));

    // The group flag mirrors the setpgroup choice above, so kill() signals a group only when one
    // was created.
    RunningPlugin running(pid, std::exchange(rd.fd, -1), !interactive);
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    // If a stop is already requested, std::stop_callback runs the wake at once on this thread, and
    // collect returns Stopped on its first check.
    if (wait.stop.stop_possible()) on_stop.emplace(wait.stop, [&running] { running.wake(); });

    std::string out, error;
    bool too_long = false;
    const Cut cut = running.collect(out, too_long, wait, error);
    // Only a cut or a failed poll leaves the plugin possibly running; otherwise it has already
    // exited and reap returns at once.
    if (cut != Cut::None || !error.empty()) running.kill();
    // Deregistering the callback before reaping makes sure no wake runs while RunningPlugin
    // finishes.
    on_stop.reset();
    const int status = running.reap();
    // Checks run in a fixed order: limits, wait errors, signal, exit status, size, then parsing. A
    // plugin that prints 5 MiB and exits 0 therefore gets the size error.
    if (cut == Cut::Stopped) return {plugin_fail(p, kStoppedText), cut};
    if (cut == Cut::TimedOut) return {plugin_fail(p, kTimedOutText), cut};
    if (!error.empty()) return {plugin_fail(p, error)};
    if (WIFSIGNALED(status))
        return {plugin_fail(p, fmt::format("it was killed by signal {}", WTERMSIG(status)))};
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return {plugin_fail(p, fmt::format("it exited with status {}", WEXITSTATUS(status)))};
    if (too_long) return {plugin_fail(p, "its output is too large to be an ExecCredential")};
    return {parse_exec_credential(out, p)};
}

}  // namespace

// Drops the cut marker, which only the cache needs.
Result<ExecCredential> run_exec_plugin(const ExecPlugin& p, const Env& host_env, bool stdin_is_terminal,
                                       const PluginWait& wait) {
    return run_plugin(p, host_env, stdin_is_terminal, wait).cred;
}

// The whole output must be one JSON object. Fields are checked for type before their values are
// checked.
Result<ExecCredential> parse_exec_credential(std::string_view out, const ExecPlugin& p) {
    simdjson::dom::parser parser;
    simdjson::padded_string text(out);
    simdjson::dom::element doc;
    if (auto err = parser.parse(text).get(doc); err != simdjson::SUCCESS)
        return plugin_fail(
            p, std::string("its output is not an ExecCredential: ") + simdjson::error_message(err));
    simdjson::dom::object root;
    if (doc.get_object().get(root) != simdjson::SUCCESS)
        return plugin_fail(p, "its output is not an ExecCredential");
    // An absent or null key leaves into unchanged and counts as success; only a present value that
    // is not a string fails.
    auto str = [&](const simdjson::dom::object& o, std::string_view key, std::string& into) -> bool {
        simdjson::dom::element e;
        if (o.at_key(key).get(e) != simdjson::SUCCESS || e.is_null()) return true;
        std::string_view s;
        if (e.get_string().get(s) != simdjson::SUCCESS) return false;
        into = std::string(s);
        return true;
    };
    std::string kind, api_version;
    if (!str(root, "kind", kind) || !str(root, "apiVersion", api_version))
        return plugin_fail(p, "its output is not an ExecCredential");
    // A missing kind stays empty and fails here too.
    if (kind != "ExecCredential") return plugin_fail(p, "its output is not an ExecCredential");
    // A missing apiVersion stays empty, so the message then ends with "returned version " and
    // nothing after it.
    if (api_version != p.api_version)
        return plugin_fail(p,
                           fmt::format("it is configured to use API version {}, and it returned version {}",
                                       p.api_version, api_version));
    simdjson::dom::element st;
    simdjson::dom::object status;
    // status must be present and must be an object.
    if (root.at_key("status").get(st) != simdjson::SUCCESS ||
        st.get_object().get(status) != simdjson::SUCCESS)
        return plugin_fail(p, "it did not return a status field");
    ExecCredential cred;
    std::string expiry;
    if (!str(status, "token", cred.token) ||
        !str(status, "clientCertificateData", cred.client_certificate_pem) ||
        !str(status, "clientKeyData", cred.client_key_pem) || !str(status, "expirationTimestamp", expiry))
        return plugin_fail(p, "its status has a field of the wrong type");
    // Without an expirationTimestamp, cred.expiry stays unset, and the cache keeps the credential
    // until it is invalidated.
    if (!expiry.empty()) {
        auto tp = parse_rfc3339(expiry);
        if (!tp) return plugin_fail(p, "its expirationTimestamp is not an RFC 3339 time");
        cred.expiry = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*tp);
    }
    // The token goes into a request header as it is.
    if (cred.token.find_first_of("\r\n") != std::string::npos)
        return plugin_fail(p, "its token holds a line break");
    // A certificate and a key must come together; a token may come with them or alone.
    const bool has_cert = !cred.client_certificate_pem.empty(), has_key = !cred.client_key_pem.empty();
    if (has_cert != has_key) return plugin_fail(p, "it returned only a certificate or a key, not both");
    if (cred.token.empty() && !has_cert)
        return plugin_fail(p, "it returned neither a token nor a certificate and key");
    // Both PEM blocks are checked here so that a bad pair fails at this point rather than when a
    // connection is made.
    if (has_cert) {
        if (auto ok = http::check_certificate_pem(cred.client_certificate_pem); !ok)
            return plugin_fail(p, "clientCertificateData: " + ok.error().message);
        if (auto ok = http::check_private_key_pem(cred.client_key_pem); !ok)
            return plugin_fail(p, "clientKeyData: " + ok.error().message);
    }
    return cred;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] cache
// ---------------------------------------------------------------------------------------------

struct ExecCredentialCache::Entry {
    // Guards the fields below and is released around run_plugin, so waiters and invalidate are not
    // blocked for the length of a run.
    std::mutex mu;  // never held while a plugin runs
    // condition_variable_any is used because its waits can take a stop token.
    std::condition_variable_any ran;
    Credential cred;
    bool running = false;
    // Waiters compare this count with the value they saw, which detects the end of any run, even
    // one that failed or stored nothing.
    std::uint64_t runs = 0;        // runs ended so far
    // A cut run leaves this empty, so a waiter does not take another caller's stop or timeout as
    // its own error.
    std::optional<Error> failure;  // of the last run, unless that run was cut short
};

struct ExecCredentialCache::Impl {
    std::mutex mu;
    // Entries are added by entry() and never removed.
    std::map<std::string, std::shared_ptr<Entry>> entries;
};

std::shared_ptr<ExecCredentialCache::Impl> ExecCredentialCache::make_impl() {
    return std::make_shared<Impl>();
}

// A function-local static, created once, even when first reached from several threads.
ExecCredentialCache& ExecCredentialCache::shared() {
    static ExecCredentialCache cache;
    return cache;
}

// The '\0' separators keep adjacent fields from merging, and '\1' marks where args end and env
// begins. user and install_hint are not in the key, so users whose plugin settings match share one
// entry.
std::shared_ptr<ExecCredentialCache::Entry> ExecCredentialCache::entry(const ExecPlugin& p) {
    // Everything that can change what the plugin prints names the entry.
    std::string key = p.api_version + '\0' + p.command + '\0' + p.cluster_json + '\0' +
                      std::to_string(static_cast<int>(p.mode));
    for (const auto& a : p.args) key += '\0' + a;
    key += '\1';
    for (const auto& v : p.env) key += v.name + '=' + v.value + '\0';
    std::lock_guard lock(impl_->mu);
    auto& e = impl_->entries[key];
    if (!e) e = std::make_shared<Entry>();
    return e;
}

Result<ExecCredentialCache::Credential> ExecCredentialCache::get(const ExecPlugin& p, const Env& host_env,
                                                                 bool stdin_is_terminal,
                                                                 std::chrono::system_clock::time_point now,
                                                                 const PluginWait& wait) {
    auto e = entry(p);
    std::unique_lock lock(e->mu);
    // A credential is usable while it exists and either has no expiry or now is still before it;
    // now comes from the caller and is not read from the clock.
    auto usable = [&] { return e->cred && (!e->cred->expiry || now < *e->cred->expiry); };
    // Waits only while another caller's run is in flight and nothing usable is cached.
    while (!usable() && e->running) {
        // Another caller runs the plugin: take its result, within our own limits.
        const std::uint64_t seen = e->runs;
        auto ended = [&] { return e->runs != seen; };
        // Returns false when the stop token fires or the deadline passes before the run count
        // changes.
        const bool done = wait.deadline ? e->ran.wait_until(lock, wait.stop, *wait.deadline, ended)
                                        : e->ran.wait(lock, wait.stop, ended);
        if (!done) {
            return plugin_fail(p, wait.stop.stop_requested() ? kStoppedText : kTimedOutText);
        }
        // After a cut run no failure is stored, so the loop runs again and this caller may start a
        // run of its own.
        if (e->failure && !usable()) return std::unexpected(*e->failure);
    }
    if (usable()) return e->cred;
    // An expired credential is dropped before the run, so invalidate and waiters never see it
    // again.
    e->cred.reset();
    e->running = true;
    // The lock is released for the run so other callers can wait on ran and invalidate can
    // proceed.
    lock.unlock();
    RunOutcome outcome = run_plugin(p, host_env, stdin_is_terminal, wait);
    lock.lock();
    e->running = false;
    ++e->runs;
    // Each finished run clears the previous failure; the branches below store the new result or
    // the new failure.
    e->failure.reset();
    // Success replaces the credential. A plugin failure is remembered for waiters, and a cut run
    // records nothing.
    if (outcome.cred)
        e->cred = std::make_shared<const ExecCredential>(std::move(*outcome.cred));
    else if (outcome.cut == Cut::None)
        e->failure = outcome.cred.error();
    e->ran.notify_all();
    if (!outcome.cred) return std::unexpected(std::move(outcome.cred.error()));
    return e->cred;
}

// Clears the entry only while it still holds the credential the caller used, so a newer one from a
// later run stays cached.
void ExecCredentialCache::invalidate(const ExecPlugin& p, const Credential& cred) {
    auto e = entry(p);
    std::lock_guard lock(e->mu);
    if (e->cred == cred) e->cred.reset();
}

}  // namespace veltra::kube
