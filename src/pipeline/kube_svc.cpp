/*
 * Owns the runtime and starts every background task of the program on it. make_pipeline builds a
 * tab's pipeline: a stop watch, a bounded worker queue, the shared rows, the search service, the
 * notices and a release source. It starts the log processor at once on the queue's receiving end.
 * The tab's reader, a Kubernetes stream or a file tail, then takes the watch's receiver and the
 * queue's sender, and handle_of moves what is left into the tab's LogStreamData. Listings and the
 * version file go through spawn_async, which hands back a slot at once.
 */
#include "pipeline/kube_svc.hpp"

#include "pipeline/log_processor.hpp"

#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace veltra {

namespace {
constexpr const char* kTarget = "veltra::kube_svc";
}  // namespace

KubeSvc::KubeSvc() {
    // Without a runtime no task can run, so the service ends the program; stderr is flushed first
    // because abort does not flush open streams.
    auto rt = Runtime::create(default_worker_count());
    if (!rt) {
        std::fprintf(stderr, "Could not create runtime: %s\n", rt.error().message.c_str());
        std::fflush(stderr);
        std::abort();
    }
    runtime_ = std::move(*rt);
}

KubeSvc::~KubeSvc() = default;

void KubeSvc::create_log_stream(SharedRows data, SharedSearchSvc search_svc, WorkerReceiver rx,
                                std::function<void()> on_update, std::stop_token released,
                                SharedNotices notices) {
    // A raw pointer for the processor: the service keeps the runtime, and dropping the service
    // stops and joins this loop, so the pointer outlives every use.
    Runtime* rt = runtime_.get();
    runtime_->spawn_loop("log-processor",
                         [data = std::move(data), svc = std::move(search_svc), rx = std::move(rx),
                          on_update = std::move(on_update), released = std::move(released),
                          notices = std::move(notices), rt](std::stop_token st) mutable {
                             ProcessorContext context{st, std::move(released), rt, std::move(notices), {}};
                             log_processor(std::move(data), std::move(svc), std::move(rx),
                                           std::move(on_update), std::move(context));
                         });
}

namespace {

// Both ends of the stop watch and the queue's sender wait here until the reader and the tab's
// handle take theirs; the queue's receiver has already gone to the processor.
struct Pipeline {
    WatchSender<bool> stop_tx;
    WatchReceiver<bool> stop_rx;
    WorkerSender tx;
    std::shared_ptr<RwLock<bool>> stopped;
    SharedRows data;
    SharedSearchSvc search_svc;
    SharedNotices notices;
    std::stop_source released;
};

Pipeline make_pipeline(KubeSvc& svc, std::function<void()> on_update, std::vector<SavedSearch> saved) {
    auto [stop_tx, stop_rx] = make_watch(false);
    // The search service gets a copy of this sender too, so it writes into the same queue the
    // reader fills.
    auto [tx, rx] = make_worker_queue(kWorkerQueueCapacity);
    auto data = make_shared_rows();
    std::vector<SearchPtr> searches;
    searches.reserve(saved.size());
    for (const auto& s : saved) searches.push_back(Search::from_saved_search(s));
    auto search_svc = make_shared_search_svc(tx, std::move(searches));
    auto stopped = std::make_shared<RwLock<bool>>(false);
    // The notices take a copy of on_update here, before it is moved into the processor two lines
    // on.
    auto notices = std::make_shared<StreamNotices>(on_update);
    std::stop_source released;
    svc.create_log_stream(data, search_svc, std::move(rx), std::move(on_update), released.get_token(),
                          notices);
    return Pipeline{std::move(stop_tx), std::move(stop_rx),    std::move(tx),      std::move(stopped),
                    std::move(data),    std::move(search_svc), std::move(notices), std::move(released)};
}

// Moves out of p: call it only after the reader has taken stop_rx and tx, and use p no more
// afterwards.
LogStreamData handle_of(Pipeline& p) {
    LogStreamData out(std::move(p.stop_tx), std::move(p.stopped), std::move(p.data), std::move(p.search_svc));
    out.notices = std::move(p.notices);
    out.released = std::move(p.released);
    return out;
}

}  // namespace

LogStreamData KubeSvc::get_k8s_log_stream(std::function<void()> on_update, const LoadPodsData& request,
                                          std::vector<SavedSearch> saved_searches) {
    VLOG_INFO(kTarget, "Starting log stream");
    // Copied, since request is only borrowed and the stream task runs after this returns.
    std::vector<PodData> pods = request.pods;
    std::string context = request.kube_context;
    Pipeline p = make_pipeline(*this, std::move(on_update), std::move(saved_searches));
    // stopped and notices are copied, not moved, so the stream task and the tab's handle share
    // them.
    KubeStreamArgs args{
        std::move(context), std::move(pods),       std::move(p.stop_rx),       std::move(p.tx),
        p.stopped,          request.since_seconds, request.load_previous_logs, p.notices};
    Runtime* rt = runtime_.get();
    runtime_->spawn_loop("kube-stream", [args = std::move(args), rt](std::stop_token st) mutable {
        kube_stream_task(*rt, std::move(args), st);
    });
    return handle_of(p);
}

LogStreamData KubeSvc::get_file_log_stream(std::function<void()> on_update, std::filesystem::path path,
                                           std::vector<SavedSearch> saved_searches) {
    Pipeline p = make_pipeline(*this, std::move(on_update), std::move(saved_searches));
    // Unlike the Kubernetes stream, the file tail is not given the stopped flag; it ends on the
    // stop watch or the loop's token.
    runtime_->spawn_loop(
        "file-tail", [path = std::move(path), rx = std::move(p.stop_rx), tx = std::move(p.tx),
                      notices = p.notices](std::stop_token st) mutable {
            file_stream_task(std::move(path), std::move(rx), std::move(tx), st, std::move(notices));
        });
    return handle_of(p);
}

NamespacesResult KubeSvc::get_namespaces(std::string_view kube_context) {
    VLOG_INFO(kTarget, "Loading namespaces in context '{}'", kube_context);
    // The context is copied into a string, since the view may not outlive this call while the task
    // runs later.
    return spawn_async([ctx = std::string(kube_context)](std::stop_token stop) {
        return list_namespaces(ctx, kListingTimeout, std::move(stop));
    });
}

PodsResult KubeSvc::get_pods(std::string_view kube_context, const std::vector<NamespaceData>& namespaces) {
    std::string names;
    // The names, joined by comma and blank, serve only the log line.
    for (std::size_t i = 0; i < namespaces.size(); ++i) {
        if (i > 0) names += ", ";
        names += namespaces[i].namespace_;
    }
    VLOG_INFO(kTarget, "Loading pods for namespaces '{}' in context '{}'", names, kube_context);
    return spawn_async([ctx = std::string(kube_context), namespaces](std::stop_token stop) {
        return list_pods(ctx, namespaces, kListingTimeout, std::move(stop));
    });
}

VersionResult KubeSvc::get_version(std::function<void()> on_body) {
    return get_version(std::move(on_body), default_version_source());
}

VersionResult KubeSvc::get_version(std::function<void()> on_body, VersionSource source) {
    return spawn_async([on_body = std::move(on_body), source = std::move(source)](std::stop_token stop) {
        return fetch_version_file(source, on_body, std::move(stop));
    });
}

}  // namespace veltra
