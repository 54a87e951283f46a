#pragma once
// Cluster and I/O service, the worker queue's messages and a tab's search state.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <map>
#include <set>
#include <stop_token>
#include <unordered_map>
#include <variant>

#include <filesystem>
#include <functional>
#include <type_traits>

#include "log_processor.hpp"
#include "platform/kube/client.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/pending.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/watch.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/color.hpp"
#include "platform/text/error.hpp"
#include "platform/text/regex.hpp"
#include "platform/text/uuid.hpp"

namespace veltra {

// A search the user keeps in the settings.
struct SavedSearch {
    Uuid id;
    std::string name;
    Regex query;
    Color32 color;
    char32_t icon = U'\u23FA';
    bool default_ = false;  // apply to every new log tab
    bool editing = false;   // edit mode of its row in the saved-searches menu; never stored

    SavedSearch clone() const { return *this; }  // the compiled pattern is shared, not recompiled
};

// ---- listings data ----
// Records of the namespace and pod listings, and the request that opens a Kubernetes log tab.

// One entry of the namespace list; the first entry, "All", stands for every namespace.
struct NamespaceData {
    std::string name;        // label: "All", else the namespace's name
    std::string namespace_;  // used in API requests; empty for "All"
    bool selected = false;
    bool is_all = false;

    static NamespaceData all() { return NamespaceData{"All", "", false, true}; }
    bool operator==(const NamespaceData&) const = default;
};

// A pod's condition, made from its status phase.
enum class PodState : std::uint8_t { Undefined = 0, Pending = 1, Running = 2, Terminated = 3, Succeeded = 4 };

// From the phase of a pod's status; none when the status or its phase is absent. Exact,
// case-sensitive names: "Pending", "Running", "Succeeded", "Failed" (Terminated); else Undefined.
PodState from_pod_status(std::optional<std::string_view> phase);

struct PodData {
    std::optional<DateTime> created_at;  // creation time, UTC
    std::string name;
    std::string namespace_;
    bool selected = false;
    std::vector<std::string> containers;  // in the order of the pod spec
    PodState state = PodState::Undefined;

    bool operator==(const PodData&) const = default;
};

// Carried by the bus from the pod list to the central panel.
struct LoadPodsData {
    std::vector<PodData> pods;
    std::int64_t since_seconds = 0;
    std::string kube_context;
    bool load_previous_logs = false;

    bool operator==(const LoadPodsData&) const = default;
};

// Debug texts for log records, e.g. PodData { created_at: None, name: "web", ... }.
std::string_view debug_text(PodState state);
std::string debug_text(const PodData& pod);
std::string debug_text(const LoadPodsData& data);
// ---- end of listings data ----

// ---- searches and the worker queue ----

// What the findings window may rename and recolour in place, under the search's own lock.
struct SearchLabel {
    std::string name;
    char32_t icon = U'\u23FA';
    Color32 color;
};

// An active search of one tab. Shared by reference count: the tab's search state holds it
// strongly, rows weakly. Two searches are the same search when their ids are equal.
class Search {
public:
    Search(Regex regex, Uuid id, std::string name, char32_t icon, Color32 color)
        : regex(std::move(regex)), id(id), label(SearchLabel{std::move(name), icon, color}) {}
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // A search with the saved pattern, name, icon and colour, and a new id of its own.
    static std::shared_ptr<Search> from_saved_search(const SavedSearch& saved);

    const Regex regex;  // never changes; read without a lock
    const Uuid id;      // never changes; read without a lock
    RwLock<SearchLabel> label;

    bool operator==(const Search& o) const { return id == o.id; }
};

using SearchPtr = std::shared_ptr<Search>;

// Maps keyed by searches hash the id alone and treat an equal-id copy as the same key.
struct SearchHash {
    std::size_t operator()(const SearchPtr& s) const noexcept { return s->id.hash(); }
};
struct SearchEq {
    bool operator()(const SearchPtr& a, const SearchPtr& b) const noexcept { return a == b || a->id == b->id; }
};
template <class V>
using SearchMap = std::unordered_map<SearchPtr, V, SearchHash, SearchEq>;

// A message into a tab's log processor.
struct WorkerMsg {
    struct AddSearch {
        SearchPtr search;
    };
    struct LogLine {
        std::string pod;
        std::string container;
        std::string line;
    };
    struct SetColumnRegex {
        Regex regex;
    };
    struct Stop {};
    // `count` lines of a file (empty pod and container) in one message, each of them a LogLine
    // for the processor and for the queue, which counts them one by one. They lie in `text`
    // separated by line feeds (the last one has none); one carriage return at the end of a line
    // is not part of it. The text stays in the reader's buffer, which `keep` holds: no line needs
    // a string of its own on the way.
    struct LogLines {
        std::shared_ptr<const void> keep;
        std::string_view text;
        std::size_t count = 0;
    };

    WorkerMsg(AddSearch m) : value(std::move(m)) {}
    WorkerMsg(LogLine m) : value(std::move(m)) {}
    WorkerMsg(SetColumnRegex m) : value(std::move(m)) {}
    WorkerMsg(Stop m) : value(m) {}
    WorkerMsg(LogLines m) : value(std::move(m)) {}

    std::variant<AddSearch, LogLine, SetColumnRegex, Stop, LogLines> value;

    // The lines a message carries: LogLines counts each of its lines.
    std::size_t weight() const {
        auto* l = std::get_if<LogLines>(&value);
        return l ? l->count : 1;
    }
};

// The queue counts a LogLines message as its lines, and cuts one where a limit falls.
struct WorkerMsgWeight {
    static constexpr bool kSplits = true;
    static std::size_t weight(const WorkerMsg& m) { return m.weight(); }
    static WorkerMsg split_front(WorkerMsg& m, std::size_t n);
};

inline constexpr std::size_t kWorkerQueueCapacity = 22000;

// A sending end of a tab's worker queue. Lines wait for room while the queue holds its capacity
// or more; AddSearch, SetColumnRegex and Stop never wait and are never refused for room, because
// their senders may hold the search-state lock that the processor needs to empty the queue. All
// messages keep one FIFO order. A send fails with "channel closed" once the processor is gone.
class WorkerSender {
public:
    WorkerSender() = default;
    explicit WorkerSender(Sender<WorkerMsg, WorkerMsgWeight> tx) : tx_(std::move(tx)) {}

    // The stop token ends a wait for room (the send then fails with "send cancelled").
    Result<void> send(WorkerMsg msg, std::stop_token stop = {}) const;
    bool is_closed() const { return tx_.is_closed(); }
    std::size_t queued() const { return tx_.queued(); }
    // Waits until at most `level` messages are queued, the processor is gone or `timeout` has
    // passed; false when the stop token fired first.
    bool wait_drained(std::size_t level, std::chrono::nanoseconds timeout, std::stop_token stop = {}) const {
        return tx_.wait_drained(level, timeout, std::move(stop));
    }
    void reset() { tx_.reset(); }

private:
    mutable Sender<WorkerMsg, WorkerMsgWeight> tx_;
};

// The processor's receiving end; its receive ends once every sender is gone and the queue is empty.
class WorkerReceiver {
public:
    WorkerReceiver() = default;
    explicit WorkerReceiver(Receiver<WorkerMsg, WorkerMsgWeight> rx) : rx_(std::move(rx)) {}

    // Waits for at least one message, then takes every message ready without waiting, at most max
    // lines and other messages (a LogLines message is cut there); returns how many.
    std::size_t recv_batch(std::vector<WorkerMsg>& out, std::size_t max, std::stop_token stop = {}) {
        return rx_.recv_batch(out, max, stop);
    }
    std::optional<WorkerMsg> try_recv() { return rx_.try_recv(); }
    bool is_closed() const { return rx_.is_closed(); }
    std::size_t queued() const { return rx_.queued(); }

private:
    Receiver<WorkerMsg, WorkerMsgWeight> rx_;
};

std::pair<WorkerSender, WorkerReceiver> make_worker_queue(std::size_t capacity = kWorkerQueueCapacity);

// A tab's search state: its active searches, what they found, per-minute counts and the minutes
// that hold rows. Shared by the GUI and the tab's processor behind one reader-writer lock.
class SearchSvc {
public:
    // The searches in the given order, one empty findings list each, no timeline, no minutes.
    SearchSvc(WorkerSender tx, std::vector<SearchPtr> searches);

    std::vector<SearchPtr> searches;                    // in the order they became active
    SearchMap<std::vector<LogDataPtr>> findings;        // rows each search matched
    SearchMap<std::map<std::int64_t, std::int32_t>> timeline;  // minute key -> matches of parsed rows
    std::set<std::int64_t> minutes;                     // minute keys of every parsed row
    WorkerSender tx;                                    // keeps the worker queue open

    // Starts a search of pattern: compiles it, picks its colour (the given one, else the one this
    // pattern got earlier in the run, else a new one) and sends it to the processor, which makes
    // it active a moment later. Fails on a compile error or when the processor is gone. Safe to
    // call with the search-state lock held: the send never waits.
    Result<void> search(std::optional<Uuid> id, std::string_view name, std::string_view pattern,
                        std::optional<Color32> color) const;

    // Sends AddSearch; fails when the processor is gone. Never waits for queue room.
    Result<void> add_search(SearchPtr search) const;

    // Appends the search to `searches` (even when an equal one is there) and makes rows its findings.
    void add_search_with_findings(SearchPtr search, std::vector<LogDataPtr> rows);

    // Removes the search's findings, its first equal entry in `searches` and its timeline; the
    // rows and `minutes` stay as they are.
    void remove_search(const SearchPtr& search);
};

using SharedSearchSvc = std::shared_ptr<RwLock<SearchSvc>>;

inline SharedSearchSvc make_shared_search_svc(WorkerSender tx, std::vector<SearchPtr> searches) {
    return std::make_shared<RwLock<SearchSvc>>(std::in_place, std::move(tx), std::move(searches));
}

// ---- end of searches and the worker queue ----

// ---- streams and the service ----

// The handle of a tab's streams. Owned by one log tab; releasing it (dropping it or assigning
// another handle over it) stops the tab's stream tasks and its processor.
class LogStreamData {
public:
    LogStreamData(WatchSender<bool> stop_tx, std::shared_ptr<RwLock<bool>> stopped, SharedRows data,
                  SharedSearchSvc search_svc);
    LogStreamData(LogStreamData&& o) noexcept = default;
    // The new handle is in place before the old one is released, so a replaced stream stops after
    // its successor has started.
    LogStreamData& operator=(LogStreamData&& o) noexcept;
    LogStreamData(const LogStreamData&) = delete;
    ~LogStreamData();

    WatchSender<bool> stop_tx;               // the tab's stop signal
    std::shared_ptr<RwLock<bool>> stopped;   // forbids container streams to attach again
    SharedRows data;                         // the tab's rows
    SharedSearchSvc search_svc;              // the tab's search state

private:
    void release() noexcept;
};

// What the Kubernetes stream task of a tab is given.
struct KubeStreamArgs {
    std::string kube_context;
    std::vector<PodData> pods;
    WatchReceiver<bool> stop_rx;
    WorkerSender tx;
    std::shared_ptr<RwLock<bool>> stopped;
    std::int64_t since_seconds = 0;
    bool load_previous_logs = false;
};

// The Kubernetes stream task of a tab: builds the client for the context and follows every
// container of every pod. Runs on a thread of its own; `stop` fires when the runtime shuts down.
void kube_stream_task(Runtime& runtime, KubeStreamArgs args, std::stop_token stop);

// The file tail of a file tab: follows the file from its start until the stop signal fires.
void file_stream_task(std::filesystem::path path, WatchReceiver<bool> stop_rx, WorkerSender tx, std::stop_token stop);

// ---- version file ----
// The small TOML document on the maker's site that names the latest published release.

struct VersionInfo {
    std::string current;
    std::optional<std::string> msg;

    bool operator==(const VersionInfo&) const = default;
};

using VersionResult = PendingResult<Result<VersionInfo>>;

// Where the version file is fetched from. Trusted roots in PEM replace the system store when set.
struct VersionSource {
    std::string url;
    std::optional<std::string> ca_pem;
};

// The site's /static/version.toml with the system's roots (test builds may redirect it, see
// kube_svc_version.cpp).
VersionSource default_version_source();

// Reads a version file: "current" (a string) is required, "msg" (a string) optional, any other key
// is ignored; a TOML error, a missing "current" or a value of another type is an error.
Result<VersionInfo> read_version_file(std::string_view text);
// ---- end of version file ----

// ---- kubernetes ----
// API clients for kubeconfig contexts, the namespace and pod listings, and the container streams of
// a Kubernetes tab.

// The one maker of API clients. Reads the kubeconfig afresh on every call, so an edited kubeconfig
// counts from the next call on. `timeout` bounds the connect, every wait for data and a credential
// plugin's run (none: no limit, for log streams); `stop` ends a plugin's run at once. Errors carry
// the client's own text; nothing is logged here.
Result<kube::Client> get_kube_client(std::optional<std::chrono::milliseconds> timeout,
                                     std::string_view kube_context, std::stop_token stop = {});

// How long a listing may wait for the API server.
inline constexpr std::chrono::milliseconds kListingTimeout{10'000};

using NamespacesResult = PendingResult<Result<std::vector<NamespaceData>>>;
using PodsResult = PendingResult<Result<std::vector<PodData>>>;

// The work of KubeSvc::get_namespaces and KubeSvc::get_pods, run there with kListingTimeout and the
// runtime's stop token, which ends every wait of a listing when the service shuts down.
// Namespaces: "All" first, then the cluster's namespaces in reply order; a user refused the list
// (403) whose context names a namespace gets that namespace alone. Pods: every entry's pods in
// entry order, or the first failure.
Result<std::vector<NamespaceData>> list_namespaces(std::string_view kube_context,
                                                   std::chrono::milliseconds timeout,
                                                   std::stop_token stop = {});
Result<std::vector<PodData>> list_pods(std::string_view kube_context,
                                       const std::vector<NamespaceData>& namespaces,
                                       std::chrono::milliseconds timeout, std::stop_token stop = {});

// Path segments and query values: unreserved characters as they are, every other byte as %XX.
std::string url_encode(std::string_view s);

// The pods of one namespace, reached through one client. Copies share the client.
struct PodApi {
    kube::Client client;
    std::string namespace_;

    std::string pod_path(std::string_view pod) const;
    // A pod's phase, read afresh; nullopt when the reply has none. Fails at once when stop fires.
    Result<std::optional<std::string>> phase(std::string_view pod, std::stop_token stop) const;
};

// The log request's query: container, follow, previous, sinceSeconds, tailLines, timestamps, in
// that order. Live logs start `since_seconds` back, a re-attachment 5 s back; previous logs are
// the last 50000 lines of the container's previous instance.
std::string log_query(std::string_view container, std::int64_t since_seconds, bool load_previous_logs, bool reattach);

// The code of a line that reads as an API server Status object (JSON object or array); lines
// stamped with a log timestamp never do. A Status without a code has code 0.
std::optional<std::uint16_t> status_code_of(std::string_view line);

// Cuts a byte stream into lines at line feeds; a carriage return before one stays. Bytes after
// the last line feed wait for the next append.
class LineCutter {
public:
    // The views next() handed out stay valid until this call.
    void append(std::string_view bytes);
    // The next complete line, without its line feed, as raw bytes.
    std::optional<std::string_view> next();
    // Bytes held that belong to no complete line yet.
    std::size_t held() const { return buf_.size() - pos_; }

private:
    std::string buf_;
    std::size_t pos_ = 0;   // start of the first line not handed out
    std::size_t scan_ = 0;  // bytes before this hold no line feed after pos_
};

// What one container stream is given.
struct ContainerStreamArgs {
    std::string pod;
    std::string container;
    PodApi pods;
    WatchReceiver<bool> stop_rx;
    WorkerSender tx;
    std::shared_ptr<RwLock<bool>> stopped;
    std::int64_t since_seconds = 0;
    bool load_previous_logs = false;
};

// The pauses of a container stream; tests shorten them.
struct ContainerStreamPauses {
    std::chrono::nanoseconds before_reattach = std::chrono::seconds(2);
    // The longest rest of a stream that found the queue running full.
    std::chrono::nanoseconds queue_full = std::chrono::milliseconds(200);
};

// Above this many waiting messages a stream rests after its line until the processor has worked
// the queue down to kQueueResumeAt, or for queue_full at most.
inline constexpr std::size_t kQueueRunningFull = 20000;
// Two full batches of the processor still wait at this level, so it never runs dry while the
// streams wake up, and the streams have room for thousands of lines before they rest again.
inline constexpr std::size_t kQueueResumeAt = 10000;

// Follows one container's log, attaching again after each reply until the tab forbids it, the
// pod has finished, or the runtime shuts down (`stop`).
void container_stream_task(ContainerStreamArgs args, std::stop_token stop, ContainerStreamPauses pauses = {});

// kube_stream_task with chosen pauses for its container streams.
void kube_stream_task(Runtime& runtime, KubeStreamArgs args, std::stop_token stop, ContainerStreamPauses pauses);
// ---- end of kubernetes ----

// The cluster and I/O service: owns the runtime on which every background task runs. One per
// program; dropping it stops and joins everything it started.
class KubeSvc {
public:
    // Fetches the version file on the runtime and returns at once. `on_body` runs once, on a worker
    // thread, when the body has arrived and before it is read; it is dropped unrun when the request
    // or the body fails.
    VersionResult get_version(std::function<void()> on_body);
    VersionResult get_version(std::function<void()> on_body, VersionSource source);

    // Stops the program with "Could not create runtime" when the runtime cannot be built.
    KubeSvc();
    ~KubeSvc();
    KubeSvc(const KubeSvc&) = delete;
    KubeSvc& operator=(const KubeSvc&) = delete;

    Runtime& runtime() { return *runtime_; }

    // Runs task on the runtime and hands back at once the slot its result will land in. The
    // task may take a std::stop_token, which fires when the service shuts down. It is not
    // cancelled when the slot is dropped; its value is then discarded.
    template <class F>
    auto spawn_async(F task) {
        using T = std::remove_cvref_t<decltype(invoke_task(task, std::stop_token{}))>;
        auto [slot, filler] = make_pending<T>();
        runtime_->post("async task", [task = std::move(task), filler = std::move(filler),
                                      stop = runtime_->stop_token()]() mutable {
            filler.deliver(invoke_task(task, stop));
        });
        return std::move(slot);
    }

    // Starts the tab's log processor on a thread of its own and returns at once.
    void create_log_stream(SharedRows data, SharedSearchSvc search_svc, WorkerReceiver rx,
                           std::function<void()> on_update);

    // ---- kubernetes ----
    // The context's namespaces, listed on the runtime; returns at once.
    NamespacesResult get_namespaces(std::string_view kube_context);
    // The pods of every given entry, ticked or not, listed one after another on the runtime.
    PodsResult get_pods(std::string_view kube_context, const std::vector<NamespaceData>& namespaces);
    // ---- end of kubernetes ----

    // Builds the pipeline of a Kubernetes tab; returns before any line is read.
    LogStreamData get_k8s_log_stream(std::function<void()> on_update, const LoadPodsData& request,
                                     std::vector<SavedSearch> saved_searches);

    // Builds the pipeline of a file tab; returns before any line is read.
    LogStreamData get_file_log_stream(std::function<void()> on_update, std::filesystem::path path,
                                      std::vector<SavedSearch> saved_searches);

private:
    template <class F>
    static decltype(auto) invoke_task(F& task, std::stop_token stop) {
        if constexpr (std::is_invocable_v<F&, std::stop_token>)
            return task(std::move(stop));
        else
            return task();
    }

    std::unique_ptr<Runtime> runtime_;
};

// ---- end of streams and the service ----

}  // namespace veltra
