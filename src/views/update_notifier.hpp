#pragma once
// The update notice: comes up by itself when the start-up version fetch reports a published
// version that differs from ours and that the user has not chosen to skip.

#include "pipeline/config.hpp"
#include "pipeline/kube_svc.hpp"
#include "views/about_view.hpp"

namespace veltra {

struct UpdateNotifier {
    VersionResult promise;  // the start-up fetch, kept for the run
    SharedConfig config;    // read for skipped versions, written by "Skip this version"
    bool open = true;       // false for the rest of the run once dismissed in any way

    // Starts the fetch (its callback does nothing: no repaint is asked for when it answers).
    UpdateNotifier(KubeSvc& kube_svc, SharedConfig config);
    UpdateNotifier(VersionResult promise, SharedConfig config);

    // Draws the notice when there is something to offer; call once per frame.
    void show();
};

}  // namespace veltra
