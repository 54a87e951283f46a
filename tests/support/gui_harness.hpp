#pragma once
// Helpers for journeys that drive the real program under Xvfb as a person would: a private X
// server, the program as a child process with its own environment, the X tools (xdotool,
// xwininfo, xprop, import) and screenshots read back as pixels.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltra::test {

// A fresh temporary folder, removed with its content at the end of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child process with its standard output and error captured in one file.
class Process {
  public:
    static Process spawn(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         const std::filesystem::path& cwd = {});
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    ~Process();  // kills a child that is still running

    int pid() const { return pid_; }
    void signal(int sig) const;
    // The raw wait status once the child has ended within `timeout`; nothing if it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    std::string output() const;

  private:
    Process() = default;
    int pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path out_file_;
    std::filesystem::path out_dir_;
};

struct CommandResult {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv, const EnvChanges& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A private X server on a free display number between :90 and :140.
class Xvfb {
  public:
    // Nothing when no display could be started.
    static std::optional<Xvfb> start(int width = 1920, int height = 1080);
    Xvfb(Xvfb&&) noexcept = default;
    ~Xvfb();

    const std::string& display() const { return display_; }  // ":93"
    // DISPLAY set to this server, no Wayland display.
    EnvChanges env() const;

  private:
    Xvfb() = default;
    std::string display_;
    std::optional<Process> server_;
};

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The first window whose title is exactly `title`, polled until `timeout`.
std::optional<std::string> wait_for_window(const Xvfb& x, const std::string& title,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(15));
std::optional<WindowGeometry> window_geometry(const Xvfb& x, const std::string& window_id);
// The ids of the mapped windows of process `pid`, in the order xdotool lists them.
std::vector<std::string> visible_windows(const Xvfb& x, int pid);

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows from the top
    struct Pixel {
        int r, g, b;
        bool operator==(const Pixel&) const = default;
    };
    Pixel at(int px, int py) const;
};

// A screenshot of the whole screen (import -window root), saved at `file` and read back.
std::optional<Image> screenshot(const Xvfb& x, const std::filesystem::path& file);

// Polls `ready` every 20 ms until it holds or `timeout` passes; returns its last value.
template <class F>
bool eventually(F&& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

// Where the build put the program.
std::filesystem::path veltra_binary();

void sleep_briefly();  // 20 ms, the polling step

template <class F>
bool eventually(F&& ready, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        sleep_briefly();
    }
}

}  // namespace veltra::test
