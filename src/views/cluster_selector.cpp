/*
 * Draws the kubeconfig context drop-down over several frames, with the caller keeping `contexts`
 * and `selected_context` between calls. The first call only reads the names. A later call turns a
 * read error into a toast and an empty list. The call after that makes the automatic choice, then
 * draws the box. Both the automatic choice and a user's pick set the AppCtx's kube context and
 * publish KubeContextSelected.
 */
#include "views/cluster_selector.hpp"

#include <imgui.h>

#include <chrono>
#include <utility>

#include "platform/kube/env.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "views/style.hpp"

namespace veltra {

namespace {

constexpr std::chrono::duration<double> kReadErrorToastTime{10.0};

// Runs once: the stored name wins even when the kubeconfig no longer has it, so that its listing
// fails visibly instead of quietly showing another cluster.
void automatic_choice(const std::vector<std::string>& names, std::optional<std::string>& selected_context,
                      AppCtx& ctx) {
    std::optional<std::string> name = ctx.config->borrow()->context;
    // With no stored name the first listed context is taken; with neither, nothing is set or
    // published.
    if (!name && !names.empty()) name = names.front();
    if (!name) {
        // An empty string rather than nothing, so show_cluster_selector does not retry the choice
        // in later frames.
        selected_context = std::string();
        return;
    }
    selected_context = *name;
    ctx.set_kube_ctx(*name);
    ctx.publish(AppMsg::KubeContextSelected{std::move(*name)});
}

}  // namespace

Result<std::vector<std::string>> read_context_names() {
    auto kubeconfig = kube::Kubeconfig::load(kube::Env::process());
    if (!kubeconfig) return fail("Error: " + kubeconfig.error().full());
    return kubeconfig->context_names();
}

void show_cluster_selector(std::optional<Result<std::vector<std::string>>>& contexts,
                           std::optional<std::string>& selected_context, AppCtx& ctx) {
    if (!contexts) {
        contexts = read_context_names();
        // Nothing is drawn in the frame the names are read; the box appears from the next frame.
        return;
    }
    if (!*contexts) {
        ctx.toasts.add(ToastLevel::Error, contexts->error().message,
                       ToastOptions{kReadErrorToastTime, true, true});
        // Replacing the error with an empty list makes the toast appear once; the box then has no
        // entries.
        contexts = std::vector<std::string>{};
        return;
    }
    const std::vector<std::string>& names = **contexts;
    if (!selected_context) automatic_choice(names, selected_context, ctx);

    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 2.0f * ImGui::GetStyle().WindowPadding.x);
    if (begin_combo("##kube_context", selected_context->c_str())) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Ids by index keep the radio buttons apart even when two names are equal.
            ImGui::PushID(static_cast<int>(i));
            const bool shown = names[i] == *selected_context;
            if (ImGui::RadioButton(names[i].c_str(), shown)) {
                ImGui::CloseCurrentPopup();
                // Clicking the context already shown only closes the popup.
                if (!shown) {
                    selected_context = names[i];
                    ctx.set_kube_ctx(names[i]);
                    ctx.namespaces.reset();  // the Pods pane must not list the old cluster's pods
                    ctx.publish(AppMsg::KubeContextSelected{names[i]});
                    // Stored in the settings, so automatic_choice picks it on the next start.
                    ctx.config->borrow_mut()->context = names[i];
                }
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

}  // namespace veltra
