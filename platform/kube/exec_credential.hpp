#pragma once
// Credential plugins (client.authentication.k8s.io v1 and v1beta1): the kubeconfig names a
// program whose standard output is an ExecCredential holding a token or a client certificate
// and key. The program is started directly (no shell), with the host environment, the entry's
// env list and KUBERNETES_EXEC_INFO. Its credential is kept in memory until it expires or the
// server refuses it, shared by every client made for the same plugin entry.
//
// No message of this module carries the plugin's output, its arguments or its credential.
//
// A plugin that hangs must not hold anyone up: the caller's stop token and deadline end the wait,
// the plugin's process group is killed and reaped, and no lock is held while a plugin runs.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kube/env.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/text/error.hpp"

namespace veltra::kube {

enum class InteractiveMode { Never, IfAvailable, Always };

struct ExecPlugin {
    std::string user;  // the kubeconfig user, for messages
    std::string api_version;
    std::string command;
    std::vector<std::string> args;
    std::vector<ExecEnvVar> env;
    InteractiveMode mode = InteractiveMode::IfAvailable;
    std::string install_hint;
    // spec.cluster of KUBERNETES_EXEC_INFO as JSON when the entry asks for cluster info.
    std::string cluster_json;
};

struct ExecCredential {
    std::string token;
    std::string client_certificate_pem;
    std::string client_key_pem;
    std::optional<std::chrono::system_clock::time_point> expiry;
};

// How long a caller may wait for a plugin: until its stop token fires or the deadline passes.
struct PluginWait {
    std::stop_token stop;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Checks the entry's apiVersion and interactiveMode.
Result<ExecPlugin> make_exec_plugin(const ExecConfig& cfg, std::string user, std::string cluster_json);

// Runs the plugin once and reads its credential. The plugin runs in a process group of its own
// (unless it may talk to the terminal, which only the terminal's own group may do); when the wait
// ends before it does, the group is killed and the plugin reaped.
Result<ExecCredential> run_exec_plugin(const ExecPlugin& plugin, const Env& host_env, bool stdin_is_terminal,
                                       const PluginWait& wait = {});

// Reads the plugin's standard output.
Result<ExecCredential> parse_exec_credential(std::string_view out, const ExecPlugin& plugin);

// The credentials of plugins, by entry. One plugin runs at a time per entry; callers that come
// while it runs wait for its result within their own limits, holding no lock meanwhile. When the
// run they waited for was cut short by its own caller's limits, they run the plugin themselves.
class ExecCredentialCache {
  public:
    static ExecCredentialCache& shared();

    using Credential = std::shared_ptr<const ExecCredential>;

    Result<Credential> get(const ExecPlugin& plugin, const Env& host_env, bool stdin_is_terminal,
                           std::chrono::system_clock::time_point now, const PluginWait& wait = {});
    // Forgets cred if it is still the one kept for this entry (the server refused it).
    void invalidate(const ExecPlugin& plugin, const Credential& cred);

  private:
    struct Entry;
    std::shared_ptr<Entry> entry(const ExecPlugin& plugin);

    struct Impl;
    std::shared_ptr<Impl> impl_ = make_impl();
    static std::shared_ptr<Impl> make_impl();
};

}  // namespace veltra::kube
