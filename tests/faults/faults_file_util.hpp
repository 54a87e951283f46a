#pragma once
// Helpers of the file-tab fault tests: the diagnostic log at info level for each program that
// includes this, waiting for the processor's repaints, a tab's rows as texts, a writer that keeps
// its file open, a default search and a file read whole.

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kube/kube_svc_test_util.hpp"
#include "pipeline/kube_svc.hpp"

namespace faults_test {

using namespace veltra;
using namespace kube_svc_test;

inline const auto* const g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info"));

// The processor asks for a repaint after every batch; the tests wait for those.
struct Repaints {
    std::mutex mu;
    std::condition_variable cv;
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lk(mu);
            cv.notify_all();
        };
    }
    template <class F>
    bool wait_for(F cond, std::chrono::seconds limit = 20s) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, limit, [&] { return cond(); });
    }
};

inline std::vector<std::string> lines_of(const SharedRows& rows) {
    std::vector<std::string> out;
    for (const auto& r : *rows->read()) out.emplace_back(r->line());
    return out;
}

// A writer that keeps its file open, as a logging program does.
class Writer {
  public:
    explicit Writer(const fs::path& p)
        : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~Writer() { ::close(fd_); }
    bool write(std::string_view text) const {
        return ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

  private:
    int fd_;
};

inline SavedSearch search_for(std::string pattern) {
    return SavedSearch{Uuid::new_v4(), "s", *Regex::compile(pattern), Color32::rgb(1, 2, 3), U'x', true};
}

inline std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace faults_test
