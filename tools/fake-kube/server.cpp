// The fake API server: TLS set-up, authentication, routing and the replies.
//
// [SECTION] connection threads
// [SECTION] FakeKube
//
// The replies' JSON is in replies.*, a log reply's query and writer in log_reply.*.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "fake_kube.hpp"
#include "log_reply.hpp"
#include "pki.hpp"
#include "replies.hpp"
#include "scenario.hpp"
#include "wire.hpp"

namespace veltra::fake_kube {
namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] connection threads
// ---------------------------------------------------------------------------------------------

// A followed log holds its connection for as long as the container runs, so a fixed pool would run dry
// with many streams open; every connection gets its own thread instead.
class ThreadPerConnection : public httplib::TaskQueue {
  public:
    // Before adding the new thread it joins and drops every thread that has already finished, so
    // the list only grows with connections that are still open; each thread sets its flag as its
    // last step, and a later enqueue or shutdown joins it.
    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        reap_locked();
        // The flag is shared between the thread and its Entry, so the thread can report its end
        // after the Entry has moved into the list; being atomic, reap_locked can read it while the
        // thread is still running.
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([fn = std::move(fn), done] {
                                pthread_setname_np(pthread_self(), "fake-kube-conn");
                                // An exception that leaves a std::thread's function calls
                                // std::terminate, so each one is caught and printed here and the
                                // other connections carry on.
                                try {
                                    fn();
                                } catch (const std::exception& e) {
                                    std::fprintf(stderr, "fake-kube: connection failed: %s\n", e.what());
                                } catch (...) {
                                    std::fputs("fake-kube: connection failed\n", stderr);
                                }
                                // This is set after fn and its handlers, so a thread that
                                // reap_locked sees as done is about to return and its join does
                                // not block for long.
                                done->store(true);
                            }),
                            done});
    }

    // The list is swapped out under the lock and joined outside it, so an enqueue on another
    // thread does not wait behind these joins; each join waits until that connection's handler
    // returns.
    void shutdown() override {
        std::list<Entry> all;
        {
            std::lock_guard lock(mu_);
            all.swap(threads_);
        }
        for (auto& e : all) e.thread.join();
    }

  private:
    // One connection thread with the flag it sets when its work is over.
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Joins and erases every finished thread; the caller holds mu_.
    void reap_locked() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mu_;
    // A list, so erasing one entry during the walk in reap_locked leaves the iterators to the
    // others valid.
    std::list<Entry> threads_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] FakeKube
// ---------------------------------------------------------------------------------------------

struct FakeKube::Impl {
    // The CA, server certificate and key that the TLS set-up in start_yaml installs; ca_pem() and
    // the kubeconfig hand out the CA.
    Pki pki;
    // Client certificate issued with CN "admin" and group system:masters; identify marks a
    // verified certificate whose CN is "admin" as admin.
    CertAndKey admin;
    // Bearer token of "token-user"; identify compares it with same_secret.
    std::string token = random_hex(24);
    std::string viewer_token = random_hex(24);
    std::string bad_token = random_hex(24);  // only ever written to the kubeconfig, never accepted
    // identify accepts a Basic header whose decoded text is exactly "basic-user:" followed by this
    // password.
    std::string basic_password = random_hex(12);
    // Set once in start_yaml before the scenario is parsed; generator due times and the scenario's
    // relative times count from this instant.
    std::int64_t start_ns = 0;
    // The port actually bound, known only after binding; used by server_url and the /api reply.
    int port = 0;

    // Its TLS callback and handlers capture a raw pointer to this Impl, so the Impl must stay
    // alive until stop() has stopped the server.
    std::unique_ptr<httplib::SSLServer> server;
    // Runs the accept loop; joined in stop().
    std::thread listener;

    // Everything below is guarded by mu; cv wakes waiting replies on new lines, a mode change and stop.
    mutable std::mutex mu;
    std::condition_variable cv;
    // The scenario can change at run time through set_mode, set_static, set_endless and
    // set_pod_phase, so replies read it only with mu held.
    Scenario sc;
    // Once set it stays set; every wait below has it in its predicate, so each blocked reply ends
    // on stop.
    bool stopping = false;
    // Raised only by set_pod_phase; written into list metadata and each pod's JSON.
    std::uint64_t resource_version = 1000;
    // One entry per handled request, appended by record once the reply's status is known.
    std::vector<RequestRecord> records;
    // A multiset so that each hold is balanced by exactly one release, even when the same
    // descriptor is held more than once.
    std::multiset<int> held_sockets;  // connections inside a long reply, shut down on stop
    std::map<std::string, std::chrono::milliseconds> reply_delays;  // decoded path -> delay
    std::uint64_t endless_sent = 0;                                 // bytes the endless replies have written
    int endless_open = 0;                                           // endless replies being written

    // What a running container writes after the start: generated and appended lines in time order.
    struct Live {
        // Kept in time order by advance_locked and append_lines; open replies index it by
        // position, so lines are only ever appended.
        std::vector<LogLine> lines;
        // How many generator lines are already in `lines`; the next one gets the 1-based number
        // generated + 1.
        std::uint64_t generated = 0;
        // Set by end_container: generation stops and followed replies end once they have written
        // what is there.
        bool ended_by_call = false;
        std::uint64_t replies_cut = 0;  // end_replies() calls: a reply ends once this moves on
    };
    // operator[] makes an empty Live the first time a log request or a hook names a container; log
    // replies keep a pointer to it after the lock is dropped.
    std::map<std::string, Live> live;  // key "ns/pod/container"; map nodes never move

    // What identify made of a request's credentials: handle answers 401 unless known is set, and
    // viewer turns cluster-wide lists into 403.
    struct Identity {
        std::string user;
        // Stays "none" when there is no client certificate, and when an Authorization header uses
        // a scheme other than Bearer or Basic.
        std::string auth = "none";
        bool known = false;
        bool admin = false;
        bool viewer = false;
    };

    // For example ns "default", pod "web" and container "app" give "default/web/app".
    static std::string key(std::string_view ns, std::string_view pod, std::string_view c) {
        return fmt::format("{}/{}/{}", ns, pod, c);
    }

    // A linear scan; the pointer aims into sc.pods and may only be used while mu is held or
    // nothing reshapes sc.pods.
    PodDef* find_pod_locked(std::string_view ns, std::string_view name) {
        for (auto& p : sc.pods)
            if (p.ns == ns && p.name == name) return &p;
        return nullptr;
    }

    // Regular containers are searched before init containers, so a name used in both resolves to
    // the regular one.
    static ContainerDef* find_container(PodDef& p, std::string_view name) {
        for (auto* list : {&p.containers, &p.init_containers})
            for (auto& c : *list)
                if (c.name == name) return &c;
        return nullptr;
    }

    // A container by its pod's namespace and name, for the test hooks; the error names what is missing.
    Result<ContainerDef*> find_container_locked(std::string_view ns, std::string_view pod,
                                                std::string_view container) {
        PodDef* p = find_pod_locked(ns, pod);
        if (p == nullptr) return fail(fmt::format("no pod {}/{}", ns, pod));
        ContainerDef* c = find_container(*p, container);
        if (c == nullptr) return fail(fmt::format("no container {} in pod {}/{}", container, ns, pod));
        return c;
    }

    // Materialises the generated lines that are due by `now`.
    void advance_locked(const ContainerDef& c, Live& lv, std::int64_t now) const {
        // Nothing is generated without a positive rate, or after end_container.
        const GeneratorDef& g = c.log.generate;
        if (g.rate <= 0 || lv.ended_by_call) return;
        // Clamping at zero keeps a clock reading taken before start_ns from turning into a huge
        // unsigned count.
        double elapsed = static_cast<double>(now - start_ns) / 1e9;
        // Worked example: rate 2 per second and now 1.6 s after start give 3.2, truncated to 3 due
        // lines; k = 0, 1, 2 get stamps start + 0.5 s, 1.0 s and 1.5 s and numbers 1, 2, 3.
        auto due = static_cast<std::uint64_t>(std::max(0.0, elapsed * g.rate));
        // With a count the generator stops after that many lines in total.
        if (g.count) due = std::min(due, *g.count);
        while (lv.generated < due) {
            std::uint64_t k = lv.generated++;
            // The stamp of line k is (k + 1) / rate seconds after start, matching next_due_locked,
            // so a reply woken at that time finds the line due.
            auto t = start_ns + static_cast<std::int64_t>(static_cast<double>(k + 1) * 1e9 / g.rate);
            // Texts are used in turn by k modulo their number, so a positive rate needs at least
            // one text.
            lv.lines.push_back({t, expand_template(g.texts[k % g.texts.size()], k + 1)});
        }
    }

    // A log has ended after end_container, or, for a container marked `ends`, once its generator
    // has nothing more to write: no rate, or the count reached; without `ends` a followed reply
    // keeps waiting.
    bool ended_locked(const ContainerDef& c, const Live& lv) const {
        if (lv.ended_by_call) return true;
        if (!c.ends) return false;
        const GeneratorDef& g = c.log.generate;
        return g.rate <= 0 || (g.count && lv.generated >= *g.count);
    }

    // The stamp of the next generator line by the same formula as advance_locked, e.g. rate 4 and
    // 3 lines generated give start + 1 s; nullopt when no more lines will be generated.
    std::optional<std::int64_t> next_due_locked(const ContainerDef& c, const Live& lv) const {
        const GeneratorDef& g = c.log.generate;
        if (g.rate <= 0 || lv.ended_by_call || (g.count && lv.generated >= *g.count)) return std::nullopt;
        return start_ns + static_cast<std::int64_t>(static_cast<double>(lv.generated + 1) * 1e9 / g.rate);
    }

    // A present Authorization header decides the identity on its own, even if a client certificate
    // was also offered; only without one is the certificate looked at.
    Identity identify(const httplib::Request& req) const {
        Identity id;
        if (req.has_header("Authorization")) {
            std::string h = req.get_header_value("Authorization");
            // rfind from position 0 is a prefix test.
            if (h.rfind("Bearer ", 0) == 0) {
                id.auth = "bearer";
                // Skips the seven characters of "Bearer ".
                std::string_view t = std::string_view(h).substr(7);
                if (same_secret(t, token)) {
                    id.user = "token-user";
                    id.known = true;
                } else if (same_secret(t, viewer_token)) {
                    id.user = "viewer";
                    id.known = id.viewer = true;
                }
            } else if (h.rfind("Basic ", 0) == 0) {
                id.auth = "basic";
                // The Basic value is base64 of "user:password"; text that does not decode leaves
                // the identity unknown.
                auto decoded = unbase64(std::string_view(h).substr(6));
                std::string expected = "basic-user:" + basic_password;
                if (decoded && same_secret(*decoded, expected)) {
                    id.user = "basic-user";
                    id.known = true;
                }
            }
            return id;
        }
        // SSL_get1_peer_certificate returns a new reference, so the X509_free below must follow on
        // every path that got one.
        if (req.ssl != nullptr) {
            X509* peer = SSL_get1_peer_certificate(req.ssl);
            if (peer != nullptr) {
                id.auth = "cert";
                // Only a certificate that verified against the CA names a user; otherwise auth is
                // "cert" but the identity stays unknown.
                if (SSL_get_verify_result(req.ssl) == X509_V_OK) {
                    // The buffer starts zeroed, and X509_NAME_get_text_by_NID writes at most
                    // sizeof cn bytes, cutting a longer common name.
                    char cn[256] = {};
                    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
                    id.user = cn;
                    id.known = true;
                    // Admin only for the common name "admin", the CN of the certificate issued in
                    // start_yaml.
                    id.admin = id.user == "admin";
                }
                X509_free(peer);
            }
        }
        return id;
    }

    // stop() shuts down every held descriptor, so a reply blocked on it or writing to it returns.
    void hold(int fd) {
        std::lock_guard lock(mu);
        held_sockets.insert(fd);
    }
    // Removes one occurrence, undoing one hold; a descriptor that is not held is left alone.
    void release(int fd) {
        std::lock_guard lock(mu);
        auto it = held_sockets.find(fd);
        if (it != held_sockets.end()) held_sockets.erase(it);
    }

    // The query is taken raw from the request target, keeping the client's own encoding, and the
    // user is recorded only for known identities.
    void record(const httplib::Request& req, const Identity& id, int status) {
        RequestRecord r;
        r.method = req.method;
        r.path = req.path;
        r.query = raw_query(req.target);
        r.user = id.known ? id.user : "";
        r.auth = id.auth;
        for (const auto& [k, v] : req.headers) {
            // A case-insensitive match on the 12-character prefix "Impersonate-" that needs at
            // least one character after it.
            if (k.size() > 12 && strncasecmp(k.c_str(), "Impersonate-", 12) == 0)
                r.impersonation.emplace_back(k, v);
        }
        r.status = status;
        // Only the append touches shared state, so the lock is taken just for it.
        std::lock_guard lock(mu);
        records.push_back(std::move(r));
    }

    // Blocks a reply until `done` holds or the server stops; returns false on stop.
    template <class Pred>
    bool wait_for(int fd, Pred done) {
        // Held before waiting so stop() can shut the socket while this reply blocks.
        hold(fd);
        std::unique_lock lock(mu);
        // done is evaluated with mu held, so it may read guarded state such as sc.mode.
        cv.wait(lock, [&] { return stopping || done(); });
        // A wait ended by stop reports false even if done has become true meanwhile.
        bool ok = !stopping;
        lock.unlock();
        release(fd);
        return ok;
    }

    // Holds a reply back for the delay set for its path; false when the server stops meanwhile.
    bool delay_reply(int fd, const std::string& path) {
        // The delay is looked up by the decoded request path; a path without one is answered at
        // once.
        std::unique_lock lock(mu);
        auto it = reply_delays.find(path);
        if (it == reply_delays.end()) return true;
        const auto until = std::chrono::steady_clock::now() + it->second;
        held_sockets.insert(fd);
        // Only stop ends the wait early; otherwise it lasts the full delay, and the predicate
        // absorbs spurious wake-ups.
        cv.wait_until(lock, until, [&] { return stopping; });
        // The descriptor was inserted above under the same lock, so find cannot come back empty.
        held_sockets.erase(held_sockets.find(fd));
        return !stopping;
    }

    // A reply that goes on until the client leaves or the server stops.
    void serve_endless(const httplib::Request& req, httplib::Response& res, int fd) {
        // endless_reply supplies the head, the piece that is written over and over, and the
        // content type for the path.
        EndlessReply r = endless_reply(req.path);
        res.status = 200;
        const std::string type = r.content_type;
        // The provider runs when the library writes the body, after handle has returned; it
        // captures `this`, so the Impl must outlive every open endless reply.
        res.set_chunked_content_provider(
            type, [this, r = std::move(r), path = req.path, fd](std::size_t, httplib::DataSink& sink) {
                hold(fd);
                {
                    std::lock_guard lock(mu);
                    ++endless_open;
                }
                // The head goes out once, then the piece repeatedly; a false write means the
                // client stopped taking data.
                bool go = sink.write(r.head.data(), r.head.size());
                while (go) {
                    {
                        std::lock_guard lock(mu);
                        // Checked before each piece, so set_endless(path, false) or stop ends the
                        // reply at the next piece.
                        if (stopping || !sc.endless.contains(path)) break;
                        // Counted before the write, so a piece whose write fails is still
                        // included.
                        endless_sent += r.piece.size();
                    }
                    go = sink.write(r.piece.data(), r.piece.size());
                }
                {
                    std::lock_guard lock(mu);
                    --endless_open;
                }
                release(fd);
                // Returning false from a chunked provider makes the library drop the connection,
                // so the client sees a reply without a proper end.
                return false;  // the connection closes without the final chunk
            });
    }

    void handle(const httplib::Request& req, httplib::Response& res);
    void handle_api(const httplib::Request& req, httplib::Response& res, const Identity& id);
    void handle_log(const httplib::Request& req, httplib::Response& res, std::string_view ns,
                    std::string_view pod);
    std::string pod_list_locked(std::string_view ns);
};

void FakeKube::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    // The server is an SSLServer, so a request normally carries its SSL object; -1 stands for a
    // request without one.
    const int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1;
    Identity id = identify(req);
    // The configured delay comes before authentication and the mode, so it applies to every
    // request, including /version and unauthenticated ones; a stop during it gives 503 and no
    // record.
    if (!delay_reply(fd, req.path)) {
        res.status = 503;
        return;
    }
    {
        std::unique_lock lock(mu);
        // In Silent mode every path waits, statics and /version included, until the mode changes
        // or the server stops.
        if (sc.mode == Mode::Silent) {
            lock.unlock();
            // The lock is dropped because wait_for takes mu itself; its predicate reads sc.mode
            // under that lock.
            if (!wait_for(fd, [&] { return sc.mode != Mode::Silent; })) {
                res.status = 503;
                return;
            }
            // Re-locked so the endless and static lookups see the scenario as it is after the
            // wait.
            lock.lock();
        }
        // Endless and static paths are answered before the credentials are checked, so any client
        // gets them; an endless path wins over a static one.
        if (sc.endless.contains(req.path)) {
            lock.unlock();
            serve_endless(req, res, fd);
            // Recorded before the body is written, with the 200 set by serve_endless.
            record(req, id, res.status);
            return;
        }
        auto st = sc.statics.find(req.path);
        if (st != sc.statics.end()) {
            res.status = st->second.status;
            // The body is copied into the response while the lock is held, since set_static may
            // replace the entry at any time.
            res.set_content(st->second.body, st->second.content_type);
            lock.unlock();
            record(req, id, res.status);
            return;
        }
    }
    // /version needs no credentials: it is answered before the identity check.
    if (req.path == "/version") {
        reply_json(res, R"({"major":"1","minor":"32","gitVersion":"v1.32.4"})");
        record(req, id, res.status);
        return;
    }
    Mode mode;
    {
        std::lock_guard lock(mu);
        // Read again under the lock, as set_mode may have changed it since the checks above.
        mode = sc.mode;
    }
    // Unauthorized mode answers 401 even to known users; ServerError only reaches known users.
    if (!id.known || mode == Mode::Unauthorized) {
        reply_status(res, 401, "Unauthorized", "Unauthorized");
    } else if (mode == Mode::ServerError) {
        reply_status(res, 500, "InternalError", "Internal error occurred: the fake server is set to fail");
    } else {
        handle_api(req, res, id);
    }
    record(req, id, res.status);
}

// An empty namespace lists the pods of every namespace; the caller holds mu because the pods are
// read.
std::string FakeKube::Impl::pod_list_locked(std::string_view ns) {
    std::vector<const PodDef*> pods;
    for (const auto& p : sc.pods)
        if (ns.empty() || p.ns == ns) pods.push_back(&p);
    // The API server lists in storage key order: namespace, then name.
    std::sort(pods.begin(), pods.end(), [](const PodDef* a, const PodDef* b) {
        // Compares namespace first and name second, so ("a", "z") comes before ("b", "a").
        return std::tie(a->ns, a->name) < std::tie(b->ns, b->name);
    });
    // Doubled braces are literal braces in fmt's format strings.
    std::string s =
        fmt::format(R"({{"kind":"PodList","apiVersion":"v1","metadata":{{"resourceVersion":"{}"}},"items":[)",
                    resource_version);
    for (std::size_t i = 0; i < pods.size(); ++i) {
        if (i) s += ",";
        s += pod_json(*pods[i], resource_version);
    }
    return s + "]}";
}

// Only known identities reach this routing, in Normal mode; anything not matched below falls
// through to the closing 404.
void FakeKube::Impl::handle_api(const httplib::Request& req, httplib::Response& res, const Identity& id) {
    auto parts = split_path(req.path);
    // Builds the API server's 403 for a cluster-scope list, naming the resource twice and the
    // caller's user.
    auto forbidden_cluster_list = [&](std::string_view resource) {
        reply_status(
            res, 403, "Forbidden",
            fmt::format(
                R"({} is forbidden: User "{}" cannot list resource "{}" in API group "" at the cluster scope)",
                resource, id.user, resource),
            details_json("", resource));
    };
    // For example "/api/v1/namespaces/default/pods/web/log" splits into 7 parts: api, v1,
    // namespaces, default, pods, web, log.
    const std::size_t n = parts.size();
    // The reply names the port that was actually bound.
    if (n == 1 && parts[0] == "api") {
        reply_json(
            res,
            fmt::format(
                R"({{"kind":"APIVersions","versions":["v1"],"serverAddressByClientCIDRs":[{{"clientCIDR":"0.0.0.0/0","serverAddress":"127.0.0.1:{}"}}]}})",
                port));
        return;
    }
    if (n == 1 && parts[0] == "apis") {
        reply_json(res, R"({"kind":"APIGroupList","apiVersion":"v1","groups":[]})");
        return;
    }
    if (n >= 2 && parts[0] == "api" && parts[1] == "v1") {
        if (n == 2) {
            reply_json(res, kApiResources);
            return;
        }
        if (n == 3 && parts[2] == "namespaces") {
            // The viewer may not list cluster-wide; it returns before taking the lock.
            if (id.viewer) return forbidden_cluster_list("namespaces");
            std::lock_guard lock(mu);
            std::vector<const NamespaceDef*> list;
            for (const auto& ns : sc.namespaces) list.push_back(&ns);
            // Sorted by name, the order the API server lists namespaces in.
            std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->name < b->name; });
            std::string s = fmt::format(
                R"({{"kind":"NamespaceList","apiVersion":"v1","metadata":{{"resourceVersion":"{}"}},"items":[)",
                resource_version);
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i) s += ",";
                s += namespace_json(*list[i], resource_version);
            }
            reply_json(res, s + "]}");
            return;
        }
        // "/api/v1/pods" and "/api/v1/namespaces//pods" both list the pods of every namespace.
        const bool all_pods = (n == 3 && parts[2] == "pods") ||
                              (n == 5 && parts[2] == "namespaces" && parts[3].empty() && parts[4] == "pods");
        if (all_pods) {
            // Only the cluster-wide pod list is refused to the viewer; the namespaced list below
            // is answered for it in any namespace.
            if (id.viewer) return forbidden_cluster_list("pods");
            std::lock_guard lock(mu);
            reply_json(res, pod_list_locked(""));
            return;
        }
        if (n >= 5 && parts[2] == "namespaces" && parts[4] == "pods") {
            std::string_view ns = parts[3];
            if (n == 5) {
                std::lock_guard lock(mu);
                reply_json(res, pod_list_locked(ns));
                return;
            }
            std::string_view pod = parts[5];
            // An empty pod name, as from a trailing slash, does not match and ends in the closing
            // 404.
            if (n == 6 && !pod.empty()) {
                std::lock_guard lock(mu);
                PodDef* p = find_pod_locked(ns, pod);
                if (p == nullptr) {
                    reply_status(res, 404, "NotFound", fmt::format(R"(pods "{}" not found)", pod),
                                 details_json(pod, "pods"));
                } else {
                    std::string body = pod_json(*p, resource_version);
                    // A single object carries its kind, unlike list items.
                    body.insert(1, R"("kind":"Pod","apiVersion":"v1",)");
                    reply_json(res, std::move(body));
                }
                return;
            }
            if (n == 7 && !pod.empty() && parts[6] == "log") {
                handle_log(req, res, ns, pod);
                return;
            }
        }
    }
    reply_status(res, 404, "NotFound", "the server could not find the requested resource", "{}");
}

// A log reply is checked in a fixed order: query, pod, container, node, silent, configured error,
// previous, waiting; only then is a count of the lines present taken under the lock, and the body
// is written later by the chunked provider.
void FakeKube::Impl::handle_log(const httplib::Request& req, httplib::Response& res, std::string_view ns,
                                std::string_view pod_name) {
    // A malformed query is rejected with the parser's message before the pod is looked up.
    auto parsed = parse_log_query(req);
    if (!parsed) return reply_status(res, 400, "BadRequest", parsed.error());
    LogQuery q = std::move(*parsed);
    const int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1;

    // Held through the lookups and the line count, then dropped before any line is written.
    std::unique_lock lock(mu);
    PodDef* pod = find_pod_locked(ns, pod_name);
    if (pod == nullptr)
        return reply_status(res, 404, "NotFound", fmt::format(R"(pods "{}" not found)", pod_name),
                            details_json(pod_name, "pods"));
    // A container is chosen by default only when the pod has exactly one regular container; init
    // containers are not counted.
    if (q.container.empty()) {
        if (pod->containers.size() == 1) {
            q.container = pod->containers.front().name;
        } else {
            auto names = [](const std::vector<ContainerDef>& cs) {
                std::string s = "[";
                // Names are joined by spaces in brackets: containers app and web give "[app web]".
                for (std::size_t i = 0; i < cs.size(); ++i) s += (i ? " " : "") + cs[i].name;
                return s + "]";
            };
            std::string msg = fmt::format("a container name must be specified for pod {}, choose one of: {}",
                                          pod->name, names(pod->containers));
            if (!pod->init_containers.empty())
                msg += " or one of the init containers: " + names(pod->init_containers);
            return reply_status(res, 400, "BadRequest", msg);
        }
    }
    ContainerDef* c = find_container(*pod, q.container);
    if (c == nullptr)
        return reply_status(res, 400, "BadRequest",
                            fmt::format("container {} is not valid for pod {}", q.container, pod->name));
    // An unscheduled pod answers 204 with no body, before the silent and error settings are
    // consulted.
    if (pod->node.empty()) {
        res.status = 204;
        return;
    }
    // A silent log request waits until stop and is then closed with 503.
    if (c->silent) {
        lock.unlock();
        wait_for(fd, [] { return false; });
        res.status = 503;
        return;
    }
    // A configured error answers current and previous requests alike.
    if (c->error) return reply_status(res, c->error->code, c->error->reason, c->error->message);
    if (q.previous && !c->previous)
        return reply_status(
            res, 400, "BadRequest",
            fmt::format(R"(previous terminated container "{}" in pod "{}" not found)", c->name, pod->name));
    // A waiting container has no current log, but its previous instance may still be read.
    if (!q.previous && c->state == ContainerState::Waiting)
        return reply_status(res, 400, "BadRequest",
                            fmt::format(R"(container "{}" in pod "{}" is waiting to start: {})", c->name,
                                        pod->name, c->reason));

    // One clock reading serves both the first advance and sinceSeconds, so both refer to the same
    // instant.
    const std::int64_t request_ns = now_ns();
    // The check above guarantees c->previous holds a value whenever q.previous is set.
    const LogDef* def = q.previous ? &*c->previous : &c->log;
    // A previous instance has no live part: only its fixed and pre-written lines, which never
    // grow.
    Live* lv = q.previous ? nullptr : &live[key(ns, pod_name, c->name)];
    if (lv != nullptr) advance_locked(*c, *lv, request_ns);
    const std::uint64_t fixed = def->lines.size();
    const std::uint64_t pre = def->prewritten.count;
    const std::uint64_t live_at_request = lv != nullptr ? lv->lines.size() : 0;
    const std::uint64_t cut_at_request = lv != nullptr ? lv->replies_cut : 0;
    // The line count at the time of the request, e.g. 2 fixed, 100 pre-written and 5 live lines
    // give 107.
    const std::uint64_t present = fixed + pre + live_at_request;
    // Dropped before the body is written; the provider locks again for each batch of live lines.
    lock.unlock();

    std::uint64_t first = 0;
    // With 107 lines present and tailLines 10, first is 97: both fixed lines are skipped and
    // writing starts at pre-written line k = 95; a tail at least as large as the count keeps first
    // at 0.
    if (q.tail_lines && static_cast<std::uint64_t>(*q.tail_lines) < present)
        first = present - static_cast<std::uint64_t>(*q.tail_lines);
    // INT64_MIN sets no lower bound; sinceTime is applied after sinceSeconds, so it wins when both
    // are given.
    std::int64_t since = INT64_MIN;
    if (q.since_seconds) since = request_ns - *q.since_seconds * kNs;
    if (q.since_time_ns) since = *q.since_time_ns;
    // A previous instance has ended for good; a followed reply of it ends like any finished log.
    const bool follow = q.follow && lv != nullptr;
    const ContainerDef* cs = c;
    // break_after only cuts the current instance's log, never a previous one's.
    const std::optional<std::uint64_t> break_after = q.previous ? std::nullopt : c->break_after;

    // The status is set before any line exists; a later problem can only cut the stream short.
    res.status = 200;
    // def, lv and cs point into the scenario and the live map and are used after the lock is gone;
    // lv stays valid because map nodes do not move.
    res.set_chunked_content_provider("text/plain", [this, q, def, lv, cs, fd, first, since, follow,
                                                    break_after, fixed, pre, cut_at_request,
                                                    live_at_request](std::size_t, httplib::DataSink& sink) {
        // line() returns false once the writer stops taking lines, for break_after or a departed
        // client.
        LogWriter w(sink, q, break_after);
        w.set_since(since);
        // The container ended, or end_replies() ended the replies open at the time.
        auto cut = [&](const Live& l) { return l.ended_by_call || l.replies_cut != cut_at_request; };
        bool go = true;
        std::uint64_t i = first;
        // Fixed lines first, from `first` on if a tail skipped some.
        for (; go && i < fixed; ++i) {
            const LogLine& l = def->lines[i];
            go = w.line(l.time_ns, [&](std::string& o) { o += l.text; });
        }
        if (go && i < fixed + pre) {
            const PrewrittenDef& p = def->prewritten;
            // Pre-written lines are built one at a time from the template, so their count costs no
            // memory.
            LineTemplate tpl(p.text);
            for (; go && i < fixed + pre; ++i) {
                // k is the 0-based pre-written index: with first_ns 0 and interval 1 ms, k = 3 is
                // stamped 3 ms and its {n} becomes 4.
                std::uint64_t k = i - fixed;
                go = w.line(p.first_ns + static_cast<std::int64_t>(k) * p.interval_ns,
                            [&](std::string& o) { tpl.append(o, k + 1); });
            }
        }
        // When the tail skipped past the fixed and pre-written lines, i is still `first`, so pos
        // skips live lines too: 107 present and tail 3 give first 104 and pos 2.
        std::uint64_t pos = i - fixed - pre;  // index into the live lines
        if (go && lv != nullptr) {
            // Held only for the live part, the one that can block.
            hold(fd);
            std::vector<LogLine> batch;
            while (go) {
                batch.clear();
                bool ended = false;
                std::optional<std::int64_t> due;
                {
                    // Lines are copied out under the lock because append_lines and advance_locked
                    // may reallocate the vector; the copy lets the lock go while the lines are
                    // written.
                    std::unique_lock lk(mu);
                    if (stopping) break;
                    // A reply opened before an end_replies call stops here; replies opened
                    // afterwards carry the new count and are unaffected.
                    if (lv->replies_cut != cut_at_request) break;  // ended by end_replies()
                    if (follow) advance_locked(*cs, *lv, now_ns());
                    // Without follow, only the live lines present at the request are sent.
                    const std::uint64_t end = follow ? lv->lines.size() : live_at_request;
                    // At most 4096 lines per lock hold; the inner min keeps the subtraction from
                    // wrapping when pos is past end.
                    const std::uint64_t take = std::min<std::uint64_t>(end - std::min(end, pos), 4096);
                    batch.assign(lv->lines.begin() + static_cast<std::ptrdiff_t>(pos),
                                 lv->lines.begin() + static_cast<std::ptrdiff_t>(pos + take));
                    // Nothing new to send: a plain reply is done, and a followed one learns, under
                    // the same lock, whether the log has ended and when the next line is due.
                    if (batch.empty()) {
                        if (!follow) break;
                        ended = ended_locked(*cs, *lv);
                        due = next_due_locked(*cs, *lv);
                    }
                }
                if (batch.empty()) {
                    if (ended) break;
                    // Flushed before sleeping so the client gets what is buffered; peer_gone
                    // checks whether the client has closed its side.
                    if (!w.flush() || peer_gone(fd)) {
                        go = false;
                        break;
                    }
                    // Wake for the next generated line, an appended line, or now and then to notice
                    // a client that has gone away.
                    auto wake = std::chrono::system_clock::now() + std::chrono::milliseconds(250);
                    // The due time is turned from nanoseconds into a system_clock time, so the
                    // wait ends when the next generated line falls due, or after 250 ms at most.
                    if (due) {
                        auto at = std::chrono::system_clock::time_point(
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::nanoseconds(*due)));
                        wake = std::min(wake, at);
                    }
                    std::unique_lock lk(mu);
                    // append_lines, end_container, end_replies and stop notify cv; generated lines
                    // do not, which is why the wait has a deadline.
                    cv.wait_until(lk, wake, [&] { return stopping || lv->lines.size() > pos || cut(*lv); });
                    // Back to the top, where advance_locked materialises any line that has fallen
                    // due.
                    continue;
                }
                for (const LogLine& l : batch) {
                    go = w.line(l.time_ns, [&](std::string& o) { o += l.text; });
                    if (!go) break;
                }
                // pos moves past the whole batch even when the writer stopped part way, but then
                // go is false and the loop ends.
                pos += batch.size();
                // Lines that arrive while following go out at once, not when a chunk is full.
                if (go && follow && batch.size() < 4096) go = w.flush();
            }
            release(fd);
        }
        bool stopped;
        {
            std::lock_guard lk(mu);
            // Read under mu, since stop() sets it from another thread.
            stopped = stopping;
        }
        // A break_after cut, a departed client and a stop all end the connection without the final
        // chunk, so the client sees an unfinished reply.
        if (w.cut() || w.gone() || stopped) {
            w.flush();
            return false;  // the connection closes without the final chunk
        }
        w.flush();
        // The terminating chunk: a normal end for a plain reply or a followed log that has ended.
        sink.done();
        return true;
    });
}

FakeKube::FakeKube(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stops the server so no connection thread still uses the Impl once it is destroyed.
FakeKube::~FakeKube() {
    stop();
}

// Reads the whole file as bytes; opening it is the only failure reported here, the rest comes from
// start_yaml.
Result<std::unique_ptr<FakeKube>> FakeKube::start_file(const std::filesystem::path& scenario, Options opts) {
    std::ifstream in(scenario, std::ios::binary);
    if (!in) return fail("cannot read scenario file " + scenario.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return start_yaml(text, opts);
}

Result<std::unique_ptr<FakeKube>> FakeKube::start_yaml(std::string_view scenario_yaml, Options opts) {
    auto impl = std::make_unique<Impl>();
    // Taken before parsing, so the scenario's relative times and generation count from the same
    // instant.
    impl->start_ns = now_ns();
    auto sc = parse_scenario(scenario_yaml, impl->start_ns);
    // Each failure returns before any socket is bound.
    if (!sc) return std::unexpected(sc.error());
    impl->sc = std::move(*sc);
    auto pki = Pki::create();
    if (!pki) return std::unexpected(pki.error().context("fake-kube: certificates"));
    impl->pki = std::move(*pki);
    auto admin = impl->pki.issue_client("admin", "system:masters");
    if (!admin) return std::unexpected(admin.error().context("fake-kube: client certificate"));
    impl->admin = std::move(*admin);

    // The Impl lives on the heap and only its unique_ptr moves into FakeKube, so this raw pointer
    // stays valid for the callbacks and the listener.
    Impl* raw = impl.get();
    impl->server = std::make_unique<httplib::SSLServer>([raw](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate(&ctx, raw->pki.server_cert()) != 1) return false;
        if (SSL_CTX_use_PrivateKey(&ctx, raw->pki.server_key()) != 1) return false;
        X509_STORE* store = SSL_CTX_get_cert_store(&ctx);
        // Client certificates are verified against the CA issued above.
        X509_STORE_add_cert(store, raw->pki.ca_cert());
        // The list tells clients which CA to choose a certificate for; SSL_CTX_set_client_CA_list
        // takes ownership of it.
        STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
        sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(raw->pki.ca_cert())));
        SSL_CTX_set_client_CA_list(&ctx, names);
        // Asked for, not required: token and password users connect without a certificate, while a
        // certificate that is offered must chain to our CA or the handshake fails.
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, nullptr);
        return true;
    });
    // False when the set-up callback above returned false.
    if (!impl->server->is_valid()) return fail("fake-kube: TLS set-up failed");
    auto& svr = *impl->server;
    // The library's fixed thread pool is replaced by one thread per connection.
    svr.new_task_queue = [] { return new ThreadPerConnection(); };
    svr.set_keep_alive_timeout(2);
    // Slow readers (a client throttling its queue) must not be cut off; stop() unblocks writers.
    svr.set_write_timeout(3600, 0);
    // The pre-routing handler runs before the GET handler; answering Unhandled passes the request
    // on.
    svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The API server streams logs uncompressed and flushed per write; the library would gzip them.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // One catch-all handler for GET; handle does all routing itself.
    svr.Get(R"(.*)", [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); });

    // Port 0 picks any free port; bind_to_port only reports success, so the asked-for port is used
    // on success and -1 on failure.
    int port = opts.port == 0 ? svr.bind_to_any_port("127.0.0.1")
                              : (svr.bind_to_port("127.0.0.1", opts.port) ? opts.port : -1);
    if (port <= 0) return fail(fmt::format("fake-kube: cannot listen on 127.0.0.1:{}", opts.port));
    impl->port = port;
    impl->listener = std::thread([raw] {
        pthread_setname_np(pthread_self(), "fake-kube-listen");
        try {
            raw->server->listen_after_bind();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fake-kube: listener failed: %s\n", e.what());
        }
    });
    // bind_to_* already listens on the socket, so connections made from here on are queued.
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<FakeKube>(new FakeKube(std::move(impl)));
}

// Can be called more than once: the stopping flag makes later calls return early, and so does a
// FakeKube without a server.
void FakeKube::stop() {
    if (!impl_ || !impl_->server) return;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopping) return;
        impl_->stopping = true;
        // shutdown, not close: the library still owns the descriptors, but blocked reads and
        // writes on them now fail.
        for (int fd : impl_->held_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes every waiting reply; each sees stopping and ends.
    impl_->cv.notify_all();
    // Ends the accept loop, so the listener thread below can be joined.
    impl_->server->stop();
    if (impl_->listener.joinable()) impl_->listener.join();
}

int FakeKube::port() const {
    return impl_->port;
}
std::string FakeKube::server_url() const {
    return fmt::format("https://127.0.0.1:{}", impl_->port);
}
const std::string& FakeKube::ca_pem() const {
    return impl_->pki.ca_pem();
}
const std::string& FakeKube::client_cert_pem() const {
    return impl_->admin.cert_pem;
}
const std::string& FakeKube::client_key_pem() const {
    return impl_->admin.key_pem;
}
const std::string& FakeKube::token() const {
    return impl_->token;
}
const std::string& FakeKube::viewer_token() const {
    return impl_->viewer_token;
}
const std::string& FakeKube::basic_password() const {
    return impl_->basic_password;
}

std::string FakeKube::viewer_namespace() const {
    std::lock_guard lock(impl_->mu);
    return impl_->sc.viewer_namespace;
}

// One cluster and six contexts over five users; the certificate context is the current one.
std::string FakeKube::kubeconfig_text() const {
    const Impl& m = *impl_;
    // A namespace line is written only for a non-empty namespace.
    auto ctx = [](const char* name, const char* user, const std::string& ns) {
        std::string s = fmt::format("- name: {}\n  context:\n    cluster: {}\n    user: {}\n", name,
                                    Contexts::cluster, user);
        if (!ns.empty()) s += fmt::format("    namespace: {}\n", ns);
        return s;
    };
    std::string s = "apiVersion: v1\nkind: Config\npreferences: {}\n";
    s +=
        fmt::format("clusters:\n- name: {}\n  cluster:\n    server: {}\n    certificate-authority-data: {}\n",
                    Contexts::cluster, server_url(), base64(m.pki.ca_pem()));
    s += "contexts:\n";
    s += ctx(Contexts::cert, "admin", "");
    s += ctx(Contexts::token, "token-user", "");
    s += ctx(Contexts::basic, "basic-user", "");
    // The namespaced viewer context takes its namespace from the scenario; viewer_namespace locks
    // mu for the read.
    s += ctx(Contexts::forbidden_ns, "viewer", viewer_namespace());
    s += ctx(Contexts::forbidden, "viewer", "");
    // The intruder's token matches no known token, so this context always gets 401.
    s += ctx(Contexts::bad_token, "intruder", "");
    s += fmt::format("current-context: {}\n", Contexts::cert);
    s += "users:\n";
    s += fmt::format("- name: admin\n  user:\n    client-certificate-data: {}\n    client-key-data: {}\n",
                     base64(m.admin.cert_pem), base64(m.admin.key_pem));
    s += fmt::format("- name: token-user\n  user:\n    token: {}\n", m.token);
    s += fmt::format("- name: basic-user\n  user:\n    username: basic-user\n    password: {}\n",
                     m.basic_password);
    s += fmt::format("- name: viewer\n  user:\n    token: {}\n", m.viewer_token);
    s += fmt::format("- name: intruder\n  user:\n    token: {}\n", m.bad_token);
    return s;
}

Result<void> FakeKube::write_kubeconfig(const std::filesystem::path& path) const {
    std::error_code ec;
    // A failure here is not reported by itself; open below then fails with its own message.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // The file holds credentials: only its owner may read it, from the first byte on.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot write kubeconfig " + path.string() + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    std::string text = kubeconfig_text();
    std::size_t off = 0;
    // Writes until every byte is out, since write may take less than asked; EINTR is retried.
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return fail("cannot write kubeconfig " + path.string() + ": " + std::strerror(errno));
        }
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {};
}

// Lines given as text get stamp 0, which the other overload replaces by the current time.
Result<void> FakeKube::append_lines(std::string_view ns, std::string_view pod, std::string_view container,
                                    const std::vector<std::string>& texts) {
    std::vector<LogLine> lines;
    lines.reserve(texts.size());
    for (const auto& t : texts) lines.push_back({0, t});
    return append_lines(ns, pod, container, lines);
}

// Generated lines due by now are materialised first so they come before the appended ones, keeping
// the live lines in time order.
Result<void> FakeKube::append_lines(std::string_view ns, std::string_view pod, std::string_view container,
                                    const std::vector<LogLine>& lines) {
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mu);
        auto found = m.find_container_locked(ns, pod, container);
        if (!found) return std::unexpected(found.error());
        ContainerDef* c = *found;
        auto& lv = m.live[Impl::key(ns, pod, container)];
        const std::int64_t now = now_ns();
        m.advance_locked(*c, lv, now);
        // A non-zero stamp is kept as given, even if it is earlier than lines already there.
        for (const auto& l : lines) lv.lines.push_back({l.time_ns != 0 ? l.time_ns : now, l.text});
    }
    // Notified after the lock is released; wakes followed replies waiting for new lines.
    m.cv.notify_all();
    return {};
}

// Lines due so far are materialised before generation stops; followed replies then write what
// remains and end with the final chunk.
Result<void> FakeKube::end_container(std::string_view ns, std::string_view pod, std::string_view container) {
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mu);
        auto found = m.find_container_locked(ns, pod, container);
        if (!found) return std::unexpected(found.error());
        ContainerDef* c = *found;
        auto& lv = m.live[Impl::key(ns, pod, container)];
        m.advance_locked(*c, lv, now_ns());
        lv.ended_by_call = true;
    }
    m.cv.notify_all();
    return {};
}

// Ends the live part of replies open at this moment, which then finish with the final chunk;
// replies opened later follow as usual.
Result<void> FakeKube::end_replies(std::string_view ns, std::string_view pod, std::string_view container) {
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mu);
        auto found = m.find_container_locked(ns, pod, container);
        if (!found) return std::unexpected(found.error());
        ++m.live[Impl::key(ns, pod, container)].replies_cut;
    }
    m.cv.notify_all();
    return {};
}

// The path is matched against the decoded request path; a zero or negative delay removes the
// entry.
void FakeKube::set_reply_delay(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mu);
    if (delay.count() > 0)
        impl_->reply_delays[path] = delay;
    else
        impl_->reply_delays.erase(path);
}

// The resource version rises so later lists and pod replies carry a new version.
Result<void> FakeKube::set_pod_phase(std::string_view ns, std::string_view pod, std::string_view phase) {
    std::lock_guard lock(impl_->mu);
    PodDef* p = impl_->find_pod_locked(ns, pod);
    if (p == nullptr) return fail(fmt::format("no pod {}/{}", ns, pod));
    p->phase = std::string(phase);
    ++impl_->resource_version;
    return {};
}

// The notify wakes requests held in Silent mode so they re-check the mode.
void FakeKube::set_mode(Mode mode) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->sc.mode = mode;
    }
    impl_->cv.notify_all();
}

// Replaces any earlier reply for the path; statics are answered before authentication.
void FakeKube::set_static(const std::string& path, std::string body, int status, std::string content_type) {
    std::lock_guard lock(impl_->mu);
    impl_->sc.statics[path] = StaticFile{status, std::move(content_type), std::move(body)};
}

// Turning a path off ends its open endless replies before their next piece.
void FakeKube::set_endless(const std::string& path, bool on) {
    std::lock_guard lock(impl_->mu);
    if (on)
        impl_->sc.endless.insert(path);
    else
        impl_->sc.endless.erase(path);
}

// Total bytes of pieces counted by endless replies so far.
std::uint64_t FakeKube::endless_sent() const {
    std::lock_guard lock(impl_->mu);
    return impl_->endless_sent;
}

// Endless replies currently in their writing loop.
int FakeKube::endless_open() const {
    std::lock_guard lock(impl_->mu);
    return impl_->endless_open;
}

// Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
std::vector<RequestRecord> FakeKube::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->records;
}

void FakeKube::clear_requests() {
    std::lock_guard lock(impl_->mu);
    impl_->records.clear();
}

}  // namespace veltra::fake_kube
