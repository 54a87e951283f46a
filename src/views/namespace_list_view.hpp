#pragma once
// The "Context" pane of the side panel: the cluster selector above a filterable list of the chosen
// context's namespaces as checkboxes. Ticks go to AppCtx::namespaces and are announced with
// NamespacesSelected; the Pods pane lists their pods.

#include <optional>
#include <string>
#include <vector>

#include "pipeline/listings.hpp"
#include "platform/text/error.hpp"
#include "views/app_view.hpp"

namespace veltra {

class NamespaceListView final : public AppView {
  public:
    explicit NamespaceListView(Subscription subscription) : subscription(std::move(subscription)) {}

    void show(AppCtx& ctx) override;
    StyledText title() const override;
    void on_close(AppCtx& ctx) override;

    // Context names in kubeconfig order; absent until read. A read error lives one frame.
    std::optional<Result<std::vector<std::string>>> contexts;
    std::optional<std::string> selected_context;  // absent until the automatic choice ran
    // The last listing asked for; the ticks live in its finished list.
    std::optional<NamespacesResult> namespaces_result;
    // Copies of the entries ticked at the last tick change; absent when none was ticked.
    std::optional<std::vector<NamespaceData>> namespaces;
    std::string filter;
    Subscription subscription;

  private:
    void namespace_area(AppCtx& ctx);
};

}  // namespace veltra
