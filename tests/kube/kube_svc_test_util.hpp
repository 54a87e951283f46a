#pragma once
// Helpers of the Kubernetes service tests: a temporary folder, process environment variables set
// for a scope, the diagnostic log as the tests read it, and waiting for a condition.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/runtime/log.hpp"
#include "support/eventually.hpp"

namespace kube_svc_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "veltra-kube-svc-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string write(const std::string& name, std::string_view text) const {
        fs::path p = path / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

// Sets (or with nullopt unsets) a variable of this process until the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// For one test: KUBECONFIG names the file "config" of a fresh folder, and no proxy variable is set.
struct KubeconfigScope {
    TempDir dir;
    ScopedEnv kubeconfig{"KUBECONFIG", (dir.path / "config").string()};
    ScopedEnv proxies[6] = {{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                            {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                            {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
};

// The diagnostic log of the test program, installed once: the tests read what the tasks report.
class LoggerEnv : public testing::Environment {
  public:
    explicit LoggerEnv(std::string spec) : spec_(std::move(spec)) {}
    void SetUp() override { ASSERT_TRUE(veltra::init_logger_in(dir_.path / "logs", spec_)); }

  private:
    TempDir dir_;
    std::string spec_;
};

inline std::string log_text() {
    veltra::flush_logger();
    std::ifstream in(*veltra::log_file_path());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What the log gained since it was made.
class LogMark {
  public:
    LogMark() : at_(log_text().size()) {}
    std::string text() const { return log_text().substr(at_); }

  private:
    std::size_t at_;
};

inline std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 20s) {
    return veltra::test::eventually_within(cond, limit);
}

}  // namespace kube_svc_test
