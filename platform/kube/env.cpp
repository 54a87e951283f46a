#include "platform/kube/env.hpp"

#include <cstring>

extern char** environ;

namespace veltra::kube {

Env Env::process() {
    std::map<std::string, std::string, std::less<>> vars;
    for (char** p = environ; p && *p; ++p) {
        const char* eq = std::strchr(*p, '=');
        if (!eq) continue;
        // The first of duplicate entries is the one getenv reports.
        vars.emplace(std::string(*p, static_cast<size_t>(eq - *p)), std::string(eq + 1));
    }
    return from(std::move(vars));
}

}  // namespace veltra::kube
