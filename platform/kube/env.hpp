#pragma once
// A snapshot of environment variables. The client reads the proxy variables, HOME, KUBECONFIG
// and PATH through it and hands it whole to credential plugins; tests pass their own.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::kube {

class Env {
  public:
    // The variables of this process, as they are now.
    static Env process();
    static Env from(std::map<std::string, std::string, std::less<>> vars) {
        Env e;
        e.vars_ = std::move(vars);
        return e;
    }

    // nullopt when unset; an empty text when set to nothing.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const {
        auto it = vars_.find(name);
        if (it == vars_.end()) return std::nullopt;
        return it->second;
    }
    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }

  private:
    std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace veltra::kube
