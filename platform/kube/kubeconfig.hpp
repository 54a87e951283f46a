#pragma once
// The user's kubeconfig, read the way kubectl reads it: the files of KUBECONFIG merged in list
// order (the first file to name a cluster, user or context keeps that entry whole), else
// ~/.kube/config. File paths inside an entry are made absolute against the folder of the file
// that defined it, so an entry can be used without knowing where it came from.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kube/env.hpp"
#include "platform/text/error.hpp"

namespace veltra::kube {

struct ExecEnvVar {
    std::string name;
    std::string value;
};

struct ExecConfig {
    std::string api_version;
    std::string command;  // made absolute when it names a path (holds a "/"), else searched in PATH
    std::vector<std::string> args;
    std::vector<ExecEnvVar> env;
    std::string interactive_mode;  // as written; empty when absent
    bool provide_cluster_info = false;
    std::string install_hint;
};

struct ClusterEntry {
    std::string server;
    std::string certificate_authority;       // absolute path, or empty
    std::string certificate_authority_data;  // base64 as written, or empty
    bool insecure_skip_tls_verify = false;
    std::string tls_server_name;
    std::string proxy_url;
    // The "client.authentication.k8s.io/exec" extension as JSON, handed to exec plugins.
    std::string exec_extension_json;
};

struct UserEntry {
    std::string client_certificate;       // absolute path, or empty
    std::string client_certificate_data;  // base64
    std::string client_key;               // absolute path, or empty
    std::string client_key_data;          // base64
    std::string token;
    std::string token_file;  // absolute path, or empty
    std::string username;
    std::string password;
    std::string impersonate;      // "as"
    std::string impersonate_uid;  // "as-uid"
    std::vector<std::string> impersonate_groups;
    std::map<std::string, std::vector<std::string>> impersonate_extra;
    std::optional<ExecConfig> exec;
};

struct ContextEntry {
    std::string cluster;
    std::string user;
    std::string namespace_;
};

template <class T>
struct Named {
    std::string name;
    T entry;
};

class Kubeconfig {
  public:
    // KUBECONFIG's files (":"-separated; empty entries, repeats and missing files skipped), or
    // HOME/.kube/config when the variable is unset or lists no file.
    static Result<Kubeconfig> load(const Env& env);
    // These files merged in order; missing ones are skipped when skip_missing is set. Fails when
    // no file at all could be read.
    static Result<Kubeconfig> load_files(const std::vector<std::filesystem::path>& files, bool skip_missing);
    // One document; origin names it in errors and anchors its relative paths.
    static Result<Kubeconfig> parse(std::string_view yaml, const std::filesystem::path& origin);

    // Adds what other does not override: entries whose names are new, and current-context when
    // this one has none.
    void merge(Kubeconfig&& other);

    [[nodiscard]] std::vector<std::string> context_names() const;
    [[nodiscard]] const std::string& current_context() const { return current_context_; }

    [[nodiscard]] const ContextEntry* find_context(std::string_view name) const;
    [[nodiscard]] const ClusterEntry* find_cluster(std::string_view name) const;
    [[nodiscard]] const UserEntry* find_user(std::string_view name) const;

    [[nodiscard]] const std::vector<Named<ContextEntry>>& contexts() const { return contexts_; }

  private:
    std::vector<Named<ClusterEntry>> clusters_;
    std::vector<Named<UserEntry>> users_;
    std::vector<Named<ContextEntry>> contexts_;
    std::string current_context_;
};

// The largest kubeconfig file read, and the largest file one names (a token, a certificate, a
// key, a certificate authority): a bigger one is refused.
inline constexpr std::size_t kMaxKubeconfigBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxCredentialFileBytes = std::size_t{1} << 20;
// How many YAML nodes the piece of a kubeconfig handed to a credential plugin may expand to,
// aliases followed: a document whose aliases expand further is refused.
inline constexpr std::size_t kMaxExpandedNodes = 100000;

// A whole regular file of at most max_bytes. A pipe, FIFO, device or folder is refused at once,
// without waiting for a writer. On failure the error is the system's text or says why, and
// `err` (if given) holds errno (0 when the file was refused for what it is).
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      int* err = nullptr);

// The files the kubeconfig is read from for this environment, in merge order.
std::vector<std::filesystem::path> kubeconfig_paths(const Env& env, bool* from_variable = nullptr);

}  // namespace veltra::kube
