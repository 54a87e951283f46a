// [SECTION] TempDir
// [SECTION] Process
// [SECTION] Xvfb

#include "support/gui_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

// The process's own environment is copied by make_env, with the caller's changes applied on top.
extern char** environ;

namespace veltra::test {

namespace fs = std::filesystem;

void sleep_briefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A file that cannot be opened yields an empty string, not an error. Xvfb::start relies on this
// while the lock file does not exist yet.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Missing parent folders are created, and an existing file is replaced.
void write_file(const fs::path& p, const std::string& text) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

fs::path veltra_binary() {
    return fs::path(VELTRA_BINARY_DIR) / "veltra";
}

// ---------------------------------------------------------------------------------------------
// [SECTION] TempDir
// ---------------------------------------------------------------------------------------------

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, which is why the template is a writable string.
    std::string tmpl = (fs::temp_directory_path() / "veltra-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// The error_code overload is used so that a failed removal cannot throw out of a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Process
// ---------------------------------------------------------------------------------------------

namespace {

// Each inherited variable named in changes is dropped, and then every change with a value is
// appended. For example, with DISPLAY=:0 inherited and changes {DISPLAY=":93",
// WAYLAND_DISPLAY=nullopt}, the child gets DISPLAY=:93 and no WAYLAND_DISPLAY.
std::vector<std::string> make_env(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // An entry without '=' makes find return npos, so the whole entry is taken as the name.
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.contains(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

// The pointers refer to v's own buffers, so v must outlive the result and stay unchanged. The
// trailing null ends the list, as the spawn calls expect.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Process Process::spawn(const std::vector<std::string>& argv_in, const EnvChanges& env, const fs::path& cwd) {
    Process p;
    char tmpl[] = "/tmp/veltra-proc-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    p.out_dir_ = tmpl;
    p.out_file_ = p.out_dir_ / "output.txt";

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The order matters here: stdin comes from /dev/null, fd 1 is opened on the output file, and
    // only then is fd 2 duplicated from fd 1, so both streams land in one file.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, p.out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // The child gets the default signal dispositions and mask, whatever the test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A copy is made because c_strings needs writable strings.
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> envs = make_env(env);
    auto cargv = c_strings(argv);
    auto cenv = c_strings(envs);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
    // Both attribute objects are destroyed before any throw. posix_spawnp returns an error number
    // and does not set errno, so rc goes to strerror.
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // On failure, p still owns out_dir_ with pid_ at -1, so its destructor removes the folder and
    // kills nothing.
    if (rc != 0) throw std::runtime_error("cannot start " + argv_in[0] + ": " + std::strerror(rc));
    p.pid_ = pid;
    return p;
}

// The source is left with pid -1 and an empty folder path, so its destructor neither kills the
// child nor deletes the output now owned here.
Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      status_(o.status_),
      out_file_(std::move(o.out_file_)),
      out_dir_(std::move(o.out_dir_)) {
    o.out_dir_.clear();
}

Process::~Process() {
    // A child whose status is known has already been reaped. Its pid may since belong to another
    // process, so it is not killed.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    if (!out_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(out_dir_, ec);
    }
}

void Process::signal(int sig) const {
    // After the child has been reaped, no signal is sent, for the same reason.
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// waitpid with WNOHANG is polled every 20 ms. Once the status is known it is cached, so later
// calls return it without calling waitpid again.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;  // ended, or moved from
    eventually(
        [&] {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) status_ = st;
            return status_.has_value();
        },
        timeout);
    return status_;
}

bool Process::running() {
    // With a zero timeout, eventually still checks once before looking at the clock, so this is a
    // single non-blocking test.
    return !wait(std::chrono::milliseconds(0)).has_value();
}

std::string Process::output() const {
    // This can be read while the child runs and gives what it has written so far.
    return read_file(out_file_);
}

CommandResult run_command(const std::vector<std::string>& argv, const EnvChanges& env,
                          std::chrono::milliseconds timeout) {
    Process p = Process::spawn(argv, env);
    CommandResult r;
    // The status stays -1 when the child times out or dies from a signal. On a timeout, p's
    // destructor kills it when p goes out of scope, after its output has been read.
    if (auto st = p.wait(timeout); st && WIFEXITED(*st)) r.status = WEXITSTATUS(*st);
    r.output = p.output();
    return r;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Xvfb
// ---------------------------------------------------------------------------------------------

std::optional<Xvfb> Xvfb::start(int width, int height) {
    // Numbers whose socket or lock file already exists are skipped. A race with a parallel run is
    // settled by the lock check below.
    for (int n = 90; n <= 140; ++n) {
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const fs::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::error_code ec;
        if (fs::exists(socket, ec) || fs::exists(lock, ec)) continue;
        Xvfb x;
        x.display_ = ":" + std::to_string(n);
        x.server_.emplace(Process::spawn({"Xvfb", x.display_, "-nolisten", "tcp", "-noreset", "-screen", "0",
                                          std::to_string(width) + "x" + std::to_string(height) + "x24"}));
        // The lock file names the server that owns the display: ours, or a parallel run's.
        auto ours = [&] {
            // The lock holds the server's pid as text. A lock that is missing or empty gives atoi
            // 0, which never matches a pid.
            return std::atoi(read_file(lock).c_str()) == x.server_->pid() && fs::exists(socket);
        };
        // The wait ends early if our server exits, for example because it lost the display number
        // to another run.
        const bool up = eventually([&] { return ours() || !x.server_->running(); }, std::chrono::seconds(10));
        if (up && x.server_->running()) return x;
        // reset kills a server that is still running but never came up within 10 s.
        x.server_.reset();  // another run took this number first: try the next one
    }
    return std::nullopt;
}

Xvfb::~Xvfb() {
    // A moved-from Xvfb still holds a Process, but its pid is -1, so nothing is signalled. If
    // SIGTERM is not enough within 5 s, the Process destructor that follows sends SIGKILL.
    if (server_ && server_->pid() > 0) {
        server_->signal(SIGTERM);
        server_->wait(std::chrono::seconds(5));
    }
}

EnvChanges Xvfb::env() const {
    // The program's start-up version check goes to a closed port on 127.0.0.1, never to the
    // maker's site; journeys that need a version file point it at the fake server.
    return {{"DISPLAY", display_},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"VELTRA_TEST_VERSION_URL", "https://127.0.0.1:9/static/version.toml"}};
}

std::vector<std::string> visible_windows(const Xvfb& x, int pid) {
    // The exit status is not checked: any non-empty line of output counts as a window id.
    auto r = run_command({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, x.env());
    std::vector<std::string> ids;
    std::istringstream lines(r.output);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

std::optional<std::string> wait_for_window(const Xvfb& x, const std::string& title,
                                           std::chrono::milliseconds timeout) {
    std::optional<std::string> id;
    eventually(
        [&] {
            // xdotool treats the name as a regular expression. The anchors make it match the whole
            // title, while special characters in the title keep their regex meaning.
            auto r = run_command({"xdotool", "search", "--name", "^" + title + "$"}, x.env());
            if (r.status != 0) return false;
            std::istringstream lines(r.output);
            std::string first;
            if (!std::getline(lines, first) || first.empty()) return false;
            id = first;
            return true;
        },
        timeout);
    return id;
}

// Only the X, Y, WIDTH and HEIGHT lines of --shell output are read, and a missing key stays 0. For
// example, the line "WIDTH=1000" sets width to 1000.
std::optional<WindowGeometry> window_geometry(const Xvfb& x, const std::string& window_id) {
    auto r = run_command({"xdotool", "getwindowgeometry", "--shell", window_id}, x.env());
    if (r.status != 0) return std::nullopt;
    WindowGeometry g;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

Image::Pixel Image::at(int px, int py) const {
    // Rows are stored top to bottom at 3 bytes per pixel. For example, with a width of 1920, pixel
    // (2, 1) starts at (1*1920+2)*3 = 5766.
    const std::size_t i = (static_cast<std::size_t>(py) * width + px) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<Image> screenshot(const Xvfb& x, const fs::path& file) {
    auto r = run_command({"import", "-window", "root", file.string()}, x.env());
    if (r.status != 0) return std::nullopt;
    int w = 0, h = 0, n = 0;
    // Asking for 3 channels makes stbi_load convert the image to RGB whatever the file has. The n
    // value it reports is not used.
    unsigned char* data = stbi_load(file.c_str(), &w, &h, &n, 3);
    if (!data) return std::nullopt;
    Image img;
    img.width = w;
    img.height = h;
    img.rgb.assign(data, data + static_cast<std::size_t>(w) * h * 3);
    stbi_image_free(data);
    return img;
}

}  // namespace veltra::test
