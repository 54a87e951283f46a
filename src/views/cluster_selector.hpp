#pragma once
// The drop-down of kubeconfig contexts at the top of the Context pane. It reads the context names
// once, picks a context by itself on the first frame it can (the one the user chose last time,
// else the first), and makes each later pick of the user the application's current context.

#include <optional>
#include <string>
#include <vector>

#include "platform/text/error.hpp"
#include "views/app_view.hpp"

namespace veltra {

// The kubeconfig's context names in the order it lists them, read as the API clients read it.
// A kubeconfig that cannot be read gives an error whose message is "Error: " and the reader's text.
Result<std::vector<std::string>> read_context_names();

// One frame of the selector, drawn into the current window. `contexts` is read when absent and an
// error in it is shown once as a toast (the list is then empty); `selected_context` is the name the
// closed box shows, absent until the automatic choice has run. Every context set here is also
// published as KubeContextSelected; only a user's pick clears the ticked namespaces and is written
// to the settings.
void show_cluster_selector(std::optional<Result<std::vector<std::string>>>& contexts,
                           std::optional<std::string>& selected_context, AppCtx& ctx);

}  // namespace veltra
