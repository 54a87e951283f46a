#pragma once
// Helpers for the fake server's tests: a temporary folder, an HTTPS client that trusts the fake CA,
// and running a command with its output captured.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <openssl/pem.h>

#include "fake_kube.hpp"

namespace fk_test {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fake-kube-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline X509* pem_cert(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return x;
}

inline EVP_PKEY* pem_key(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return k;
}

enum class As { Nobody, Admin, Token, Viewer };

// An HTTPS client of the fake server that verifies the server against the fake CA.
inline std::unique_ptr<httplib::SSLClient> client(const veltra::fake_kube::FakeKube& kube,
                                                  As as = As::Token) {
    std::unique_ptr<httplib::SSLClient> c;
    if (as == As::Admin) {
        X509* cert = pem_cert(kube.client_cert_pem());
        EVP_PKEY* key = pem_key(kube.client_key_pem());
        c = std::make_unique<httplib::SSLClient>("127.0.0.1", kube.port(), cert, key);
        X509_free(cert);
        EVP_PKEY_free(key);
    } else {
        c = std::make_unique<httplib::SSLClient>("127.0.0.1", kube.port());
    }
    X509_STORE* store = X509_STORE_new();
    X509* ca = pem_cert(kube.ca_pem());
    X509_STORE_add_cert(store, ca);
    X509_free(ca);
    c->set_ca_cert_store(store);  // the client owns the store from here on
    c->enable_server_certificate_verification(true);
    if (as == As::Token) c->set_bearer_token_auth(kube.token());
    if (as == As::Viewer) c->set_bearer_token_auth(kube.viewer_token());
    c->set_read_timeout(10, 0);
    return c;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs argv with HOME set to `home` (kubectl keeps its discovery cache there); waits for the exit.
inline RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& home) {
    static int counter = 0;
    auto out_path = home / ("out-" + std::to_string(++counter));
    auto err_path = home / ("err-" + std::to_string(counter));
    // Everything is prepared before fork: the child of a threaded process may only make plain calls.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view kv(*e);
        if (kv.starts_with("HOME=") || kv.starts_with("KUBECONFIG=")) continue;
        env_text.emplace_back(kv);
    }
    env_text.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(o);
    ::close(e);
    RunResult r;
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace fk_test
