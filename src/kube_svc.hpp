#pragma once
// Cluster and I/O service, the worker queue's messages and a tab's search state.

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

}  // namespace veltra
