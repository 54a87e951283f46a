#pragma once
// The cluster and I/O service: the runtime, the listings, the version file and the pipelines of tabs.

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pipeline/kube_client.hpp"
#include "pipeline/listings.hpp"
#include "pipeline/log_rows.hpp"
#include "pipeline/log_streams.hpp"
#include "pipeline/search.hpp"
#include "pipeline/search_svc.hpp"
#include "pipeline/version_file.hpp"
#include "pipeline/worker_queue.hpp"
#include "platform/runtime/pending.hpp"
#include "platform/runtime/runtime.hpp"

namespace veltra {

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
    // cancelled when the slot is dropped; its value is then discarded. Every such task waits on
    // the network (a listing, the version file), so it runs on the runtime's waiting pool and
    // never holds a compute thread, however long a server keeps it.
    template <class F>
    auto spawn_async(F task) {
        using T = std::remove_cvref_t<decltype(invoke_task(task, std::stop_token{}))>;
        auto [slot, filler] = make_pending<T>();
        runtime_->post_blocking("async task", [task = std::move(task), filler = std::move(filler),
                                               stop = runtime_->stop_token()]() mutable {
            filler.deliver(invoke_task(task, stop));
        });
        return std::move(slot);
    }

    // Starts the tab's log processor on a thread of its own and returns at once. `released` fires
    // when the tab lets its streams go (a pass over all rows then gives up); a failure of the
    // processor is told to `notices`.
    void create_log_stream(SharedRows data, SharedSearchSvc search_svc, WorkerReceiver rx,
                           std::function<void()> on_update, std::stop_token released = {},
                           SharedNotices notices = {});

    // The context's namespaces, listed on the runtime; returns at once.
    NamespacesResult get_namespaces(std::string_view kube_context);
    // The pods of every given entry, ticked or not, listed one after another on the runtime.
    PodsResult get_pods(std::string_view kube_context, const std::vector<NamespaceData>& namespaces);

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

}  // namespace veltra
