#pragma once
// Cluster and I/O service, the worker queue's messages and a tab's search state.

#include <memory>
#include <string>

#include "platform/text/color.hpp"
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

class Runtime;

// The cluster and I/O service: owns the runtime on which every background task runs. One per
// program; dropping it stops and joins everything it started.
class KubeSvc {
public:
    KubeSvc();
    ~KubeSvc();
    KubeSvc(const KubeSvc&) = delete;
    KubeSvc& operator=(const KubeSvc&) = delete;

private:
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace veltra
