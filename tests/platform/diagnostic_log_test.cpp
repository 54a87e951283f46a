// The diagnostic log's file: readable by its owner alone in a folder of its owner alone, one file
// per instance even for two started in the same second, and the copy on standard output still
// written when no file can be made. Each case runs in a child process of its own, since a
// process installs one logger.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/runtime/log.hpp"

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "veltra-log-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs body in a child process whose standard output goes to `out`; the child's exit status.
int in_child(const std::function<int()>& body, std::string* out = nullptr) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        const int rc = body();
        std::fflush(stdout);
        veltra::flush_logger();
        ::_exit(rc);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(DiagnosticLog, FileIsTheOwnersAloneInAFolderOfTheOwnersAlone) {
    TempDir dir;
    const fs::path logs = dir.path / "logs";
    ASSERT_EQ(in_child([&] {
                  if (!veltra::init_logger_in(logs, "info")) return 1;
                  VLOG_INFO("veltra", "hello");
                  return 0;
              }),
              0);
    std::vector<fs::path> files(fs::directory_iterator(logs), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(logs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DiagnosticLog, TwoInstancesInOneSecondKeepFilesOfTheirOwn) {
    TempDir dir;
    const fs::path logs = dir.path / "logs";
    // Started together, so that both start in one second most of the time; each record must be
    // in a file, and no file holds another instance's start.
    const auto instance = [&](const char* name) {
        return [&logs, name] {
            if (!veltra::init_logger_in(logs, "info")) return 1;
            VLOG_INFO("veltra", "instance {}", name);
            return 0;
        };
    };
    const pid_t first = ::fork();
    if (first == 0) ::_exit(in_child(instance("one")));
    const int second = in_child(instance("two"));
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(second, 0);
    std::vector<fs::path> files(fs::directory_iterator(logs), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 2u);
    std::string all;
    for (const auto& f : files) {
        const std::string text = read(f);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << f << ":\n" << text;
        all += text;
    }
    EXPECT_NE(all.find("instance one"), std::string::npos) << all;
    EXPECT_NE(all.find("instance two"), std::string::npos) << all;
}

TEST(DiagnosticLog, WithoutAFileTheCopyOnStandardOutputIsStillWritten) {
    TempDir dir;
    // A folder that cannot be made: a file stands where it should go.
    std::ofstream(dir.path / "data") << "not a folder";
    std::string out;
    ASSERT_EQ(in_child(
                  [&] {
                      auto r = veltra::init_logger_in(dir.path / "data" / "logs", "info");
                      if (r) return 1;  // the file must not have been made
                      VLOG_ERROR("veltra", "the record that must reach standard output");
                      return veltra::log_file_path() ? 2 : 0;
                  },
                  &out),
              0);
    EXPECT_NE(out.find("ERROR [veltra] "), std::string::npos) << out;
    EXPECT_NE(out.find("the record that must reach standard output"), std::string::npos) << out;
}
