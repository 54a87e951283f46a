// Opens a log file in the real program under a private Xvfb and reports what a person waits for:
// the time until the window is ready (its CPU use has dropped to idle after the last row is in,
// window start-up included) and its resident memory then. lnav's headless load of the same file is
// timed beside it when lnav is installed, and glogg's window when glogg is.
//
//   bench_window FILE_OR_COUNT [RUNS]    (pod:N for N pod-like lines)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/k8s_lines.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A child started with the given extra environment; ended with SIGTERM then SIGKILL. With
// `piped`, its standard output goes to a pipe (`out`) for the caller to read.
struct Child {
    pid_t pid = -1;
    int out = -1;
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra,
          bool piped = false) {
        std::vector<std::string> env = env_extra;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            bool replaced = false;
            for (const auto& x : env_extra)
                replaced |= v.substr(0, v.find('=') + 1) == x.substr(0, x.find('=') + 1);
            if (!replaced) env.push_back(v);
        }
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        int fds[2] = {-1, -1};
        if (piped && ::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (piped)
            posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (piped) {
            ::close(fds[1]);
            out = fds[0];
        }
    }
    ~Child() {
        stop();
        if (out >= 0) ::close(out);
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// CPU seconds the process has used so far, and its resident bytes.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t resident_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    std::size_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct Ready {
    double seconds = -1;
    std::size_t resident = 0;
};

// Watches a GUI program until its CPU use stays under 10% of a core for one second after it
// was busy: ready is the start of that quiet second.
Ready watch_until_idle(const Child& c, Clock::time_point started, std::chrono::seconds limit) {
    constexpr auto kStep = 100ms;
    constexpr int kQuietSteps = 10;
    double last = 0;
    int quiet = 0;
    bool busy = false;
    Clock::time_point quiet_since{};
    while (Clock::now() - started < limit) {
        std::this_thread::sleep_for(kStep);
        const double now = cpu_seconds(c.pid);
        if (now < 0) return {};
        const double used = now - last;
        last = now;
        if (used > 0.3 * std::chrono::duration<double>(kStep).count()) busy = true;
        if (busy && used < 0.1 * std::chrono::duration<double>(kStep).count()) {
            if (quiet++ == 0) quiet_since = Clock::now() - kStep;
            if (quiet >= kQuietSteps)
                return {std::chrono::duration<double>(quiet_since - started).count(), resident_bytes(c.pid)};
        } else {
            quiet = 0;
        }
    }
    return {};
}

bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// lnav loading the file without a terminal, its answer read through a pipe: wall seconds and its
// peak resident memory.
Ready lnav_headless(const fs::path& file) {
    const auto t0 = Clock::now();
    Child c({"lnav", "-n", "-c", ";SELECT count(*) FROM all_logs", file.string()}, {}, true);
    if (c.pid <= 0) return {};
    char buf[65536];
    while (::read(c.out, buf, sizeof buf) > 0) {
    }
    int status = 0;
    rusage use{};
    wait4(c.pid, &status, 0, &use);
    c.pid = -1;
    return {std::chrono::duration<double>(Clock::now() - t0).count(),
            static_cast<std::size_t>(use.ru_maxrss) * 1024};
}

Ready gui(const std::vector<std::string>& argv, const std::string& display, const fs::path& home) {
    fs::create_directories(home);
    const auto t0 = Clock::now();
    Child c(argv,
            {"DISPLAY=" + display, "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
             "XDG_DATA_HOME=" + (home / ".local/share").string(), "WAYLAND_DISPLAY="});
    if (c.pid <= 0) return {};
    Ready r = watch_until_idle(c, t0, 300s);
    c.stop();
    return r;
}

void print(const char* who, const std::vector<Ready>& runs) {
    std::printf("%s:", who);
    for (const Ready& r : runs)
        std::printf(" ready %.2f s, %.0f MB;", r.seconds, static_cast<double>(r.resident) / 1e6);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE_OR_COUNT [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc == 3 ? std::atoi(argv[2]) : 1;
    const fs::path file = veltra::bench::input_file(argv[1], fs::path(VELTRA_BINARY_DIR) / "bench-data");
    const auto stats = veltra::bench::file_stats(file);
    const char* program_env = std::getenv("BENCH_PROGRAM");  // another build of the program
    const fs::path program = program_env ? fs::path(program_env) : fs::path(VELTRA_BINARY_DIR) / "veltra";
    const char* display_env = std::getenv("BENCH_DISPLAY");
    const std::string display = display_env ? display_env : ":65";
    Child xvfb({"Xvfb", display, "-nolisten", "tcp", "-noreset", "-screen", "0", "1600x900x24"}, {});
    std::this_thread::sleep_for(1s);
    const fs::path home = fs::temp_directory_path() / ("bench_window_" + std::to_string(getpid()));

    std::printf("file: %s (%zu lines, %zu bytes)\n", file.c_str(), stats.lines, stats.bytes);
    // The page cache is warmed once, so every run reads the file from memory.
    std::system(("cat '" + file.string() + "' > /dev/null").c_str());
    std::vector<Ready> veltra, lnav, glogg;
    for (int i = 0; i < runs; ++i) {
        veltra.push_back(gui({program.string(), file.string()}, display, home / "veltra"));
        if (have("lnav")) lnav.push_back(lnav_headless(file));
        if (have("glogg")) glogg.push_back(gui({"glogg", file.string()}, display, home / "glogg"));
    }
    print("veltra_window", veltra);
    if (!lnav.empty()) print("lnav_headless", lnav);
    if (!glogg.empty()) print("glogg_window", glogg);
    std::printf("resident_per_file_byte: %.2f\n",
                static_cast<double>(veltra.back().resident) / static_cast<double>(stats.bytes));
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
