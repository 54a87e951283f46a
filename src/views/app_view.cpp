/*
 * Builds the debug text of bus messages and keeps AppCtx's subscriber table. Each subscriber gets
 * an unbounded channel keyed by an id from the shared counter. publish offers the message to each
 * sender and drops the subscribers whose receiving end is gone.
 */
#include "views/app_view.hpp"

#include <fmt/format.h>

#include "pipeline/text_escape.hpp"
#include "platform/runtime/log.hpp"

namespace veltra {

namespace {
// Merges the lambdas into one visitor for std::visit, one operator() per AppMsg alternative.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas.
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string debug_text(const AppMsg& msg) {
    return std::visit(
        Overload{
            [](const AppMsg::KubeContextSelected& m) {
                return "KubeContextSelected(" + debug_quoted(m.context) + ")";
            },
            [](const AppMsg::NamespacesSelected&) { return std::string("NamespacesSelected"); },
            [](const AppMsg::LoadSelectedPods& m) { return "LoadSelectedPods(" + debug_text(m.data) + ")"; },
            [](const AppMsg::Quit&) { return std::string("Quit"); },
            [](const AppMsg::Open&) { return std::string("Open"); },
            [](const AppMsg::OpenFile& m) { return "OpenFile(" + debug_quoted(m.path) + ")"; },
        },
        msg.value);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] context
// ---------------------------------------------------------------------------------------------

AppCtx::AppCtx(std::unique_ptr<KubeSvc> svc, SharedConfig cfg)
    : kube_svc(std::move(svc)), config(std::move(cfg)) {}

AppCtx::~AppCtx() = default;

Subscription AppCtx::subscribe_updates() {
    // An unbounded queue, so publish never waits or fails for room.
    auto [tx, rx] = make_channel<AppMsg>(kUnbounded);
    // Pre-increment: `next_id` starts at 0, so the first id is 1 and no id is 0.
    const std::uint64_t id = ++next_id;
    subscribers.insert_or_assign(id, std::move(tx));
    return Subscription{std::move(rx), id};
}

void AppCtx::unsubscribe(std::uint64_t id) {
    subscribers.erase(id);
}

void AppCtx::publish(AppMsg msg) {
    // Failed ids are erased after the loop, because erasing while iterating the map would
    // invalidate the loop's iterator.
    std::vector<std::uint64_t> failed;
    for (auto& [id, sender] : subscribers) {
        if (!sender.send_now(msg)) {
            // The only way an unbounded send fails is a released receiving end.
            VLOG_DEBUG("veltra::app_view", "Failed to publish msg '{}': {}", debug_text(msg),
                       "sending on a closed channel");
            failed.push_back(id);
        }
    }
    if (!failed.empty()) {
        for (auto id : failed) subscribers.erase(id);
        VLOG_INFO("veltra::app_view", "Removed inactive subscribers: {}", failed.size());
    }
}

void AppCtx::set_kube_ctx(std::optional<std::string> ctx) {
    kube_ctx = std::move(ctx);
}

}  // namespace veltra
