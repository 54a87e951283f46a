#pragma once
// The application context every view gets, its message bus, and the interface of hosted views.
// UI thread only: views never call each other; they publish AppMsg values and poll their own
// Subscription once per frame while they are drawn.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/config.hpp"
#include "pipeline/kube_svc.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/toast/toasts.hpp"
#include "views/ui_helpers.hpp"

namespace veltra {

// A bus message. Copies are deep; every subscriber gets its own.
struct AppMsg {
    struct KubeContextSelected {
        std::string context;
        bool operator==(const KubeContextSelected&) const = default;
    };
    // The ticked namespaces are in AppCtx::namespaces.
    struct NamespacesSelected {
        bool operator==(const NamespacesSelected&) const = default;
    };
    struct LoadSelectedPods {
        LoadPodsData data;
        bool operator==(const LoadSelectedPods&) const = default;
    };
    struct Quit {
        bool operator==(const Quit&) const = default;
    };
    struct Open {
        bool operator==(const Open&) const = default;
    };
    struct OpenFile {
        std::string path;
        bool operator==(const OpenFile&) const = default;
    };

    using Value =
        std::variant<KubeContextSelected, NamespacesSelected, LoadSelectedPods, Quit, Open, OpenFile>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, AppMsg>)AppMsg(T&& v)
        : value(std::forward<T>(v)) {}

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    bool operator==(const AppMsg&) const = default;
};

// The variant name, with the payload's debug text in parentheses where there is one:
// OpenFile("/var/log/app.log"), NamespacesSelected, LoadSelectedPods(LoadPodsData { ... }).
std::string debug_text(const AppMsg& msg);

// One subscriber's receiving end. Owned by its holder; releasing it closes the queue, and the
// next publish drops the subscriber.
struct Subscription {
    mutable Receiver<AppMsg> receiver;
    std::uint64_t id = 0;

    // The next message, or none; never waits. Also none once the queue is empty and no sender is
    // left.
    std::optional<AppMsg> poll() const { return receiver.try_recv(); }
};

// The application context: one per run, owned by the application root and handed to every view
// for the length of one call.
struct AppCtx {
    std::unique_ptr<KubeSvc> kube_svc;
    Toasts toasts;
    std::optional<std::string> kube_ctx;  // written only through set_kube_ctx
    // Ticked in the namespace list; none until some are ticked, and again when another context is
    // picked or the last one is unticked.
    std::optional<std::vector<NamespaceData>> namespaces;
    std::map<std::uint64_t, Sender<AppMsg>> subscribers;  // unbounded queues
    SharedConfig config;
    // Last number handed out; subscriber ids and log-tab numbers share it, so none repeats in a run.
    std::uint64_t next_id = 0;

    AppCtx(std::unique_ptr<KubeSvc> svc, SharedConfig cfg);
    AppCtx(const AppCtx&) = delete;
    AppCtx& operator=(const AppCtx&) = delete;
    ~AppCtx();

    // A new subscriber with the next id (the first of a run is 1).
    Subscription subscribe_updates();
    // Forgets a subscriber; its queued messages stay readable. Unknown ids do nothing.
    void unsubscribe(std::uint64_t id);
    // A copy to every live subscriber. Subscribers whose receiving end is gone are dropped, with a
    // debug record per failed copy and one info record for the lot.
    void publish(AppMsg msg);
    void set_kube_ctx(std::optional<std::string> ctx);
};

// What the tile areas host. Views draw into the current ImGui window.
class AppView {
  public:
    virtual ~AppView() = default;
    virtual void show(AppCtx& ctx) = 0;
    virtual StyledText title() const = 0;
    // Hover text of the view's tab.
    virtual std::optional<std::string> details() const { return std::nullopt; }
    // Once, when the user closes the view's tab.
    virtual void on_close(AppCtx& ctx) = 0;
    // A message for the view, handed to it by its holder; by default it is dropped. The views
    // of this program take theirs by polling their own Subscription in show().
    virtual void update(AppMsg msg) { (void)msg; }
};

}  // namespace veltra
