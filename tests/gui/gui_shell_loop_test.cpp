// The shell's loop with an application of the test's own, in this process, on a private X server:
// when it draws, what each frame gets, when it saves and how it ends.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/shell/repaint.hpp"
#include "platform/shell/shell.hpp"
#include "support/gui_harness.hpp"
#include "support/xvfb_suite.hpp"
#include "views/view_controls.hpp"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Probe {
    std::atomic<int> created{0};
    std::atomic<int> frames{0};
    std::atomic<int> saves{0};
    bool had_imgui = false;
    bool had_storage = false;
    std::vector<std::vector<std::optional<std::string>>> drops;  // per frame with drops
    std::function<void(shell::Frame&, int)> on_frame;
};

class ProbeApp final : public shell::App {
  public:
    ProbeApp(Probe& p, std::chrono::milliseconds save_every) : p_(p), every_(save_every) {}
    void update(ImGuiContext&, shell::Frame& frame) override {
        const int n = ++p_.frames;
        if (!frame.dropped_files().empty()) {
            std::vector<std::optional<std::string>> paths;
            for (const auto& d : frame.dropped_files()) paths.push_back(d.path);
            p_.drops.push_back(paths);
        }
        ImGui::Begin("probe");
        ImGui::Text("frame %d", n);
        ImGui::End();
        if (p_.on_frame) p_.on_frame(frame, n);
    }
    void save(shell::Storage& storage) override {
        storage.set_string("probe", "saved " + std::to_string(++p_.saves));
    }
    bool persist_memory() const override { return false; }
    std::chrono::milliseconds auto_save_interval() const override { return every_; }

  private:
    Probe& p_;
    std::chrono::milliseconds every_;
};

class GuiShellLoop : public XvfbSuite<1280, 800> {
  protected:
    static void SetUpTestSuite() {
        XvfbSuite::SetUpTestSuite();
        if (*x_) ::setenv("DISPLAY", (*x_)->display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    void SetUp() override {
        XvfbSuite::SetUp();
        if (IsSkipped()) return;
        ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    }
    fs::path store_file() const { return home_.path() / "probe" / "app_store.json"; }

    Result<void> run(Probe& p, std::chrono::milliseconds save_every = 30s) {
        shell::NativeOptions o;
        o.inner_width = 640;
        o.inner_height = 480;
        return shell::run_native("Probe", o, [&](shell::CreationContext& cc) {
            ++p.created;
            p.had_imgui = cc.imgui != nullptr;
            p.had_storage = cc.storage != nullptr;
            return std::make_unique<ProbeApp>(p, save_every);
        });
    }

    TempDir home_;
};

TEST_F(GuiShellLoop, DrawsOnlyForInputOrRepaintRequests) {
    Probe p;
    std::atomic<int> idle_frames{-1}, after_request{-1};
    std::jthread driver;
    p.on_frame = [&](shell::Frame& frame, int n) {
        if (n == 1) {
            driver = std::jthread([&] {
                std::this_thread::sleep_for(500ms);  // no input, no requests: the loop sleeps
                idle_frames = p.frames.load();
                std::this_thread::sleep_for(500ms);
                const int before = p.frames.load();
                if (before != idle_frames) {  // drew while idle: end the run, the checks below fail
                    SDL_Event quit{};
                    quit.type = SDL_QUIT;
                    SDL_PushEvent(&quit);
                    return;
                }
                shell::request_repaint();  // from another thread
                eventually([&] { return p.frames.load() > before; }, 5s);
                after_request = p.frames.load() - before;
                shell::request_repaint();
            });
        }
        if (after_request >= 0) frame.close();
    };
    ASSERT_TRUE(run(p));
    EXPECT_EQ(p.created, 1);
    EXPECT_TRUE(p.had_imgui);
    EXPECT_TRUE(p.had_storage);
    ASSERT_GE(idle_frames, 1);
    EXPECT_LE(idle_frames, 5);  // the first frame and the few that follow the window's own events
    EXPECT_GE(after_request, 1);
    EXPECT_LE(after_request, 2);
}

// A spinner, as a tab without rows shows one, keeps turning at a few frames a second rather than
// at the full frame rate.
TEST_F(GuiShellLoop, ASpinnerAsksForAFewFramesASecond) {
    Probe p;
    std::atomic<bool> done{false};
    std::jthread driver;
    p.on_frame = [&](shell::Frame& frame, int n) {
        ImGui::Begin("waiting");
        centred_spinner();
        ImGui::End();
        if (n == 1)
            driver = std::jthread([&] {
                std::this_thread::sleep_for(2s);
                done = true;
                shell::request_repaint();
            });
        if (done) frame.close();
    };
    ASSERT_TRUE(run(p));
    EXPECT_GE(p.frames, 6) << "the spinner stood still";
    EXPECT_LE(p.frames, 30) << "the spinner drew at the full frame rate";
}

TEST_F(GuiShellLoop, DroppedFilesArriveWithTheNextFrameInOrder) {
    Probe p;
    p.on_frame = [&](shell::Frame& frame, int n) {
        if (n == 1) {
            for (const char* path : {"/tmp/a.log", "/tmp/b c.log", "/tmp/\xff.log"}) {
                SDL_Event ev{};
                ev.type = SDL_DROPFILE;
                ev.drop.file = SDL_strdup(path);
                SDL_PushEvent(&ev);
            }
        }
        if (!p.drops.empty()) frame.close();
    };
    ASSERT_TRUE(run(p));
    ASSERT_EQ(p.drops.size(), 1u);
    EXPECT_EQ(p.drops[0],
              (std::vector<std::optional<std::string>>{"/tmp/a.log", "/tmp/b c.log", "/tmp/\xff.log"}));
}

TEST_F(GuiShellLoop, SavesOnItsIntervalWhileDrawingAndOnceAtTheEnd) {
    Probe p;
    std::atomic<bool> written_while_running{false};
    p.on_frame = [&](shell::Frame& frame, int) {
        if (fs::exists(store_file())) written_while_running = true;
        if (p.saves >= 3 && written_while_running) {
            frame.close();
        } else {
            shell::request_repaint();  // keep frames coming, as an animation would
            std::this_thread::sleep_for(10ms);
        }
    };
    ASSERT_TRUE(run(p, 50ms));
    EXPECT_TRUE(written_while_running);
    const int saves = p.saves;
    EXPECT_GE(saves, 4);  // three on the interval, one at the end
    auto store = shell::KeyValueStore::from_json(read_file(store_file()));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get_string("probe"), "saved " + std::to_string(saves));
    auto geometry = shell::parse_window_geometry(store->get_string("window").value_or(""));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->w, 640);
    EXPECT_EQ(geometry->h, 480);
}

// 20 keys tapped in one batch, as a remote desktop or a busy machine delivers them: 18 letters
// (some typed twice) and two Backspaces. Every key reaches the frames once and in order: the
// letters only type and share a frame, each change of the Backspace key gets a frame of its own,
// and the next frame is drawn at once.
TEST_F(GuiShellLoop, ABurstOfTapsReachesTheFramesOnceEachInOrder) {
    const std::string letters = "abcabcdefgdefghijk";
    auto tap = [](SDL_Scancode sc, const char* text) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        SDL_PushEvent(&e);
        if (text) {
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            SDL_strlcpy(t.text.text, text, sizeof t.text.text);
            SDL_PushEvent(&t);
        }
        e.type = SDL_KEYUP;
        SDL_PushEvent(&e);
    };
    Probe p;
    std::string typed;
    int backspaces = 0, pushed_at = -1, done_at = -1;
    std::vector<int> backspace_frames;
    p.on_frame = [&](shell::Frame& frame, int n) {
        for (ImWchar c : ImGui::GetIO().InputQueueCharacters) typed += static_cast<char>(c);
        if (ImGui::IsKeyPressed(SDL_SCANCODE_BACKSPACE, false)) backspace_frames.push_back(n);
        backspaces = static_cast<int>(backspace_frames.size());
        if (n == 2) {
            pushed_at = n;
            for (char c : letters)
                tap(static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a')), std::string(1, c).c_str());
            tap(SDL_SCANCODE_BACKSPACE, nullptr);
            tap(SDL_SCANCODE_BACKSPACE, nullptr);
        }
        if (done_at < 0 && typed.size() >= letters.size() && backspaces >= 2) done_at = n;
        if (done_at > 0 || n > 200) frame.close();
    };
    ASSERT_TRUE(run(p));
    EXPECT_EQ(typed, letters);
    ASSERT_EQ(backspaces, 2);
    EXPECT_GT(backspace_frames[1], backspace_frames[0] + 1) << "no frame saw the key up in between";
    ASSERT_GT(done_at, pushed_at);
    const int frames = done_at - pushed_at;
    std::printf("a burst of 20 taps took %d frames\n", frames);
    RecordProperty("burst_frames", frames);
    EXPECT_LE(frames, 4);  // the letters with the first press, its release, the second press
}

TEST_F(GuiShellLoop, SigtermClosesLikeTheCloseButton) {
    Probe p;
    p.on_frame = [&](shell::Frame&, int n) {
        if (n == 1) std::raise(SIGTERM);
    };
    ASSERT_TRUE(run(p));
    EXPECT_EQ(p.saves, 1);
    EXPECT_TRUE(fs::exists(store_file()));
    // The handlers are ours only while the shell runs.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace veltra::test
