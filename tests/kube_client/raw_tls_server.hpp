#pragma once
// A bare TLS server on 127.0.0.1 whose handler writes raw bytes, for the cases a real API server
// never shows on purpose: a reply that never comes, a body cut in the middle, chunks held back
// until the test lets them go, one huge chunk. Also a TCP listener that never speaks TLS, and a
// plain CONNECT proxy.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kube_client/kube_test_pki.hpp"

namespace veltra::kube_test {

inline int listen_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
        throw std::runtime_error("listen");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Waits until stop is requested or the predicate holds.
class Gate {
  public:
    void open() {
        {
            std::lock_guard l(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool wait(std::stop_token st) {
        std::unique_lock l(mu_);
        return cv_.wait(l, st, [&] { return open_; });
    }

  private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool open_ = false;
};

class RawTlsServer {
  public:
    struct Conn {
        SSL* ssl = nullptr;
        std::string head;  // request line and headers
        std::string sni;
        std::string peer_cn;
        std::stop_token stop;  // requested when the server goes down
        bool abort = false;    // close without a TLS close_notify

        bool write(std::string_view s) {
            while (!s.empty()) {
                int n = SSL_write(ssl, s.data(), static_cast<int>(std::min<size_t>(s.size(), 1 << 20)));
                if (n <= 0) return false;
                s.remove_prefix(static_cast<size_t>(n));
            }
            return true;
        }
        std::string header(const std::string& name) const {
            auto p = head.find("\r\n" + name + ": ");
            if (p == std::string::npos) return {};
            p += name.size() + 4;
            return head.substr(p, head.find("\r\n", p) - p);
        }
    };
    using Handler = std::function<void(Conn&)>;

    RawTlsServer(const Issued& server, Handler handler, const Issued* client_ca = nullptr)
        : handler_(std::move(handler)) {
        // A client that hangs up must not take the test program down with it.
        ::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, server.cert.get());
        SSL_CTX_use_PrivateKey(ctx_, server.key.get());
        SSL_CTX_set_tlsext_servername_callback(
            ctx_, +[](SSL*, int*, void*) { return SSL_TLSEXT_ERR_OK; });
        if (client_ca) {
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), client_ca->cert.get());
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        fd_ = listen_loopback(port_);
        accept_ = std::jthread([this](std::stop_token st) { accept_loop(st); });
    }
    ~RawTlsServer() {
        accept_.request_stop();
        ::shutdown(fd_, SHUT_RDWR);
        accept_.join();
        {
            std::lock_guard l(mu_);
            for (auto& t : conns_) t.request_stop();
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : conns_) t.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    int handshakes() const { return handshakes_; }

  private:
    void accept_loop(std::stop_token st) {
        while (!st.stop_requested()) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (st.stop_requested()) return;
                continue;
            }
            std::lock_guard l(mu_);
            open_fds_.push_back(c);
            conns_.emplace_back([this, c](std::stop_token cst) { serve(c, cst); });
        }
    }

    void serve(int fd, std::stop_token st) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        Conn conn;
        conn.ssl = ssl;
        conn.stop = st;
        if (SSL_accept(ssl) == 1) {
            ++handshakes_;
            if (const char* n = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) conn.sni = n;
            if (X509* peer = SSL_get1_peer_certificate(ssl)) {
                char cn[256] = {};
                X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
                conn.peer_cn = cn;
                X509_free(peer);
            }
            char buf[4096];
            while (conn.head.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                conn.head.append(buf, static_cast<size_t>(n));
            }
            if (conn.head.find("\r\n\r\n") != std::string::npos) handler_(conn);
            if (!conn.abort) SSL_shutdown(ssl);
        }
        ERR_clear_error();
        SSL_free(ssl);
        std::lock_guard l(mu_);
        std::erase(open_fds_, fd);
        ::close(fd);
    }

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> handshakes_{0};
    std::mutex mu_;
    std::list<std::jthread> conns_;
    std::vector<int> open_fds_;
    std::jthread accept_;
};

// Accepts TCP connections and never says a word.
class MuteListener {
  public:
    MuteListener() { fd_ = listen_loopback(port_); }
    ~MuteListener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// An HTTP CONNECT proxy that tunnels to 127.0.0.1 only and remembers the request lines.
class ConnectProxy {
  public:
    ConnectProxy() {
        ::signal(SIGPIPE, SIG_IGN);
        fd_ = listen_loopback(port_);
        thread_ = std::jthread([this](std::stop_token st) {
            while (!st.stop_requested()) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                tunnel(c);
            }
        });
    }
    ~ConnectProxy() {
        thread_.request_stop();
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> lines() const {
        std::lock_guard l(mu_);
        return lines_;
    }

  private:
    void tunnel(int c) {
        std::string head;
        char buf[16384];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) {
                ::close(c);
                return;
            }
            head.append(buf, static_cast<size_t>(n));
        }
        std::string first = head.substr(0, head.find("\r\n"));
        {
            std::lock_guard l(mu_);
            lines_.push_back(first);
        }
        int port = 0;
        if (std::sscanf(first.c_str(), "CONNECT 127.0.0.1:%d", &port) != 1) {
            const char* no = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
            (void)!::write(c, no, std::strlen(no));
            ::close(c);
            return;
        }
        int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(up);
            ::close(c);
            return;
        }
        const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)!::write(c, ok, std::strlen(ok));
        pollfd fds[2] = {{c, POLLIN, 0}, {up, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, 5000) <= 0) break;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0 || ::write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) done = true;
            }
            if (done) break;
        }
        ::close(up);
        ::close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    std::jthread thread_;
};

}  // namespace veltra::kube_test
