#pragma once
// Real blocking work for the tests of stopping and shutting down: a server on 127.0.0.1 that
// accepts connections and never says a word, a credential plugin that sleeps for a minute and
// tells which processes it started, and a clock for how long a call took.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kube_client/raw_tls_server.hpp"

namespace veltra::test {

// Accepts every connection, holds it open and never answers: neither TLS nor HTTP ever starts.
class SilentServer {
  public:
    SilentServer() {
        fd_ = kube_test::listen_loopback(port_);
        accepter_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) {
                    if (closing_) return;
                    continue;
                }
                std::lock_guard l(mu_);
                held_.push_back(c);
                ++accepted_;
            }
        });
    }
    ~SilentServer() {
        closing_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        accepter_.join();
        ::close(fd_);
        for (int c : held_) ::close(c);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "") const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    int accepted() const { return accepted_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> closing_{false};
    std::atomic<int> accepted_{0};
    std::mutex mu_;
    std::vector<int> held_;
    std::thread accepter_;
};

// True while the process runs (a zombie that nobody reaps counts as gone).
inline bool process_alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A credential plugin that writes its own process id and that of a child it starts into
// `pid_file`, then sleeps for a minute without printing anything.
inline std::string hung_plugin_script(const std::filesystem::path& pid_file) {
    return "#!/bin/sh\n"
           "echo $$ > \"" +
           pid_file.string() +
           ".tmp\"\n"
           "sleep 60 &\n"
           "echo $! >> \"" +
           pid_file.string() + ".tmp\"\n" + "mv \"" + pid_file.string() + ".tmp\" \"" + pid_file.string() +
           "\"\n"
           "wait\n";
}

// The processes a hung plugin wrote down; empty until it has written both.
inline std::vector<int> plugin_pids(const std::filesystem::path& pid_file) {
    std::ifstream in(pid_file);
    std::vector<int> pids;
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids.size() == 2 ? pids : std::vector<int>{};
}

// Waits (20 s at most) until the hung plugin has written down its processes.
inline std::vector<int> wait_for_plugin(const std::filesystem::path& pid_file) {
    std::vector<int> pids;
    for (int i = 0; i < 4000 && (pids = plugin_pids(pid_file)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pids;
}

// Whether every one of the processes has ended within 5 s. A kill is delivered asynchronously:
// a killed process may be seen running for a moment after kill() has returned.
inline bool all_end(const std::vector<int>& pids) {
    for (int i = 0; i < 1000; ++i) {
        bool alive = false;
        for (int pid : pids) alive = alive || process_alive(pid);
        if (!alive) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// How long f took.
template <class F>
std::chrono::milliseconds time_of(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    std::forward<F>(f)();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace veltra::test
