// [SECTION] signals: SIGTERM / SIGINT become the close button
// [SECTION] window and drawing context
// [SECTION] the event loop: frames only on input or repaint requests
// [SECTION] run_native
#include "platform/shell/shell.hpp"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "platform/runtime/dirs.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/thread.hpp"
#include "platform/shell/keys.hpp"
#include "platform/shell/repaint.hpp"
#include "platform/shell/store_writer.hpp"

namespace veltra::shell {

namespace {

constexpr const char* kTarget = "veltra::shell";

// ImGui applies some effects of an input one or two frames late (a popup sizes itself in the
// frame after it opens, a released button acts in the frame that sees the release): after input,
// draw a few frames before sleeping again.
constexpr int kFramesAfterInput = 3;
// While a text field has the keyboard, wake this often so its cursor blinks.
constexpr int kCursorBlinkWakeMs = 200;

// ---------------------------------------------------------------------------------------------
// [SECTION] signals
// ---------------------------------------------------------------------------------------------

// A signal handler may only do async-signal-safe work, so it writes the signal number into a
// pipe; a small thread turns that into SDL_QUIT, the same event the window's close button sends.
class SignalBridge {
  public:
    SignalBridge() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            fds_[0] = fds_[1] = -1;
            VLOG_WARN(kTarget, "No signal pipe; SIGTERM and SIGINT keep their default action");
            return;
        }
        ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        write_fd_ = fds_[1];
        thread_ = spawn_named_thread("shell-signals", [this](std::stop_token) { watch(); });
        struct sigaction sa {};
        sa.sa_handler = &SignalBridge::on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, &old_term_);
        ::sigaction(SIGINT, &sa, &old_int_);
    }

    ~SignalBridge() {
        if (fds_[1] < 0) return;
        ::sigaction(SIGTERM, &old_term_, nullptr);
        ::sigaction(SIGINT, &old_int_, nullptr);
        const char stop = 0;
        while (::write(fds_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        if (thread_.joinable()) thread_.join();
        write_fd_ = -1;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

  private:
    static void on_signal(int sig) {
        const int saved = errno;
        const char c = static_cast<char>(sig);
        if (write_fd_ >= 0) (void)!::write(write_fd_, &c, 1);
        errno = saved;
    }

    void watch() {
        for (;;) {
            char c = 0;
            const ssize_t n = ::read(fds_[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == 0) return;
            VLOG_INFO(kTarget, "Received signal {}; closing the window", static_cast<int>(c));
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }

    static inline volatile sig_atomic_t write_fd_ = -1;
    int fds_[2] = {-1, -1};
    std::jthread thread_;
    struct sigaction old_term_ {};
    struct sigaction old_int_ {};
};

// ---------------------------------------------------------------------------------------------
// [SECTION] window and drawing context
// ---------------------------------------------------------------------------------------------

std::string sdl_error() {
    const char* e = SDL_GetError();
    return (e && *e) ? std::string(e) : std::string("unknown error");
}

std::vector<Rect> monitors() {
    std::vector<Rect> out;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect b{};
        if (SDL_GetDisplayBounds(i, &b) == 0) out.push_back({b.x, b.y, b.w, b.h});
    }
    return out;
}

// Everything made for the window, released in reverse order whatever way run_native leaves.
struct Session {
    bool sdl = false;
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* imgui = nullptr;
    bool sdl_backend = false;
    bool gl_backend = false;
    bool repaint_bound = false;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (repaint_bound) detail::unbind_repaint_event();
        if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
        if (sdl_backend) ImGui_ImplSDL2_Shutdown();
        if (imgui) ImGui::DestroyContext(imgui);
        if (gl) SDL_GL_DeleteContext(gl);
        if (window) SDL_DestroyWindow(window);
        if (sdl) SDL_Quit();
    }
};

struct GlChoice {
    int major, minor;
    const char* glsl;
};

// OpenGL 3.0 first; 2.1 where that is all the driver offers.
constexpr GlChoice kGlChoices[] = {{3, 0, "#version 130"}, {2, 1, "#version 120"}};

Result<const GlChoice*> create_gl_context(Session& s) {
    std::string reasons;
    for (const GlChoice& c : kGlChoices) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, c.major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, c.minor);
        s.gl = SDL_GL_CreateContext(s.window);
        if (s.gl) return &c;
        if (!reasons.empty()) reasons += "; ";
        reasons += std::to_string(c.major) + "." + std::to_string(c.minor) + ": " + sdl_error();
    }
    return fail("Failed to create an OpenGL context (" + reasons + ")");
}

void set_icon(SDL_Window* window, const IconData& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() < static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        return;
    }
    // SDL reads the pixels as bytes R, G, B, A in memory order.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()), icon.width,
                                           icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        VLOG_WARN(kTarget, "Window icon not set: {}", sdl_error());
        return;
    }
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] the event loop
// ---------------------------------------------------------------------------------------------

class Loop {
  public:
    Loop(Session& s, App& app, KeyValueStore* store, StoreWriter* writer)
        : s_(s), app_(app), store_(store), writer_(writer) {}

    void run(Uint32 repaint_type) {
        repaint_type_ = repaint_type;
        frames_due_ = 1;
        auto next_save = std::chrono::steady_clock::now() + app_.auto_save_interval();
        while (!quit_) {
            if (frames_due_ == 0) wait_for_event();
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                // ImGui 1.86 keeps the state of keys and buttons, not their events: a press and its
                // release in one batch would cancel out before any frame saw the key down. So the
                // press gets a frame of its own before its release or later text, and typing keeps
                // its order.
                if (comes_after_unseen_press(ev)) draw_frame();
                handle(ev);
            }
            if (quit_) break;
            if (frames_due_ == 0) continue;
            draw_frame();
            --frames_due_;
            if (std::chrono::steady_clock::now() >= next_save) {
                save();
                next_save = std::chrono::steady_clock::now() + app_.auto_save_interval();
            }
        }
        save();
    }

  private:
    void wait_for_event() {
        SDL_Event ev;
        // Wake for the cursor's blink while a text field has the keyboard, and for a frame asked
        // for at a later moment; otherwise sleep until an event comes.
        int timeout = ImGui::GetIO().WantTextInput ? kCursorBlinkWakeMs : -1;
        if (auto left = detail::time_to_timed_repaint(std::chrono::steady_clock::now())) {
            const int ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left->count(), 60'000));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (timeout == 0) {
            want(1);
            return;
        }
        const int got = timeout < 0 ? SDL_WaitEvent(&ev) : SDL_WaitEventTimeout(&ev, timeout);
        if (got) {
            handle(ev);
        } else {
            want(1);
        }
    }

    void want(int frames) { frames_due_ = std::max(frames_due_, frames); }

    // ImGui 1.86's backend reads the pointer from SDL's global mouse state, which SDL refreshes
    // only on raw device events and button presses. Pointer motion injected through XTEST (VNC
    // servers, remote desktops, xdotool) makes no raw events, so hovering and dragging would stay
    // where the last button went down. The window's own motion and button events carry the
    // position in every case: the newest one is used while the pointer is over the window or a
    // held button keeps it (SDL then goes on reporting motion outside the window).
    void use_pointer_of_events() {
        if (!pointer_) return;
        if (SDL_GetMouseFocus() == s_.window || ImGui::IsAnyMouseDown()) ImGui::GetIO().MousePos = *pointer_;
    }

    // A key whose press ImGui or a shortcut must see as held: Enter, the arrows, Escape and the
    // like, or any key with Ctrl, Alt or the logo key. A character typed alone arrives as text,
    // which ImGui queues, and a modifier's state travels with the keys pressed under it, so
    // neither needs a frame of its own (fast typing stays fast).
    static bool is_command_key(const SDL_Keysym& k) {
        switch (k.sym) {
            case SDLK_LCTRL:
            case SDLK_RCTRL:
            case SDLK_LSHIFT:
            case SDLK_RSHIFT:
            case SDLK_LALT:
            case SDLK_RALT:
            case SDLK_LGUI:
            case SDLK_RGUI:
            case SDLK_MODE:
                return false;
            default:
                break;
        }
        const bool character = k.sym >= 32 && k.sym < 127;
        return !character || (k.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0;
    }

    // Whether `ev` lets go of a key or mouse button while a press since the last frame is still
    // unseen: that press (with the modifiers of its moment) gets a frame before the release.
    bool comes_after_unseen_press(const SDL_Event& ev) const {
        // Text typed after it waits too: ImGui would take a frame's text before its keys.
        return unseen_press_ &&
               (ev.type == SDL_KEYUP || ev.type == SDL_MOUSEBUTTONUP || ev.type == SDL_TEXTINPUT);
    }

    void handle(const SDL_Event& ev) {
        if (ev.type == repaint_type_) {
            detail::repaint_event_taken();
            want(1);
            return;
        }
        if (ev.type == SDL_MOUSEWHEEL) {
            // SDL counts a sideways wheel positive to the right, ImGui's MouseWheelH positive to
            // the left; ImGui 1.86's SDL backend passes SDL's sign on unchanged.
            SDL_Event wheel = ev;
            wheel.wheel.x = -wheel.wheel.x;
            ImGui_ImplSDL2_ProcessEvent(&wheel);
        } else {
            ImGui_ImplSDL2_ProcessEvent(&ev);
        }
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
            // The backend reads the modifiers as SDL holds them now, after every event waiting
            // in the queue; a tapped Ctrl+W would have let go of Ctrl already. The event's own
            // modifiers are those of its moment.
            ImGuiIO& io = ImGui::GetIO();
            const Uint16 mod = ev.key.keysym.mod;
            io.KeyCtrl = (mod & KMOD_CTRL) != 0;
            io.KeyShift = (mod & KMOD_SHIFT) != 0;
            io.KeyAlt = (mod & KMOD_ALT) != 0;
            io.KeySuper = (mod & KMOD_GUI) != 0;
        }
        switch (ev.type) {
            case SDL_QUIT:
                quit_ = true;
                break;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
                    quit_ = true;
                } else {
                    want(kFramesAfterInput);
                }
                break;
            case SDL_DROPFILE:
                if (ev.drop.file) {
                    dropped_.push_back(DroppedFile{std::string(ev.drop.file)});
                    SDL_free(ev.drop.file);
                }
                want(kFramesAfterInput);
                break;
            case SDL_DROPTEXT:
                if (ev.drop.file) SDL_free(ev.drop.file);
                break;
            case SDL_KEYDOWN:
                if (is_command_key(ev.key.keysym)) unseen_press_ = true;
                want(kFramesAfterInput);
                break;
            case SDL_MOUSEBUTTONDOWN:
                unseen_press_ = true;
                pointer_ = ImVec2(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y));
                want(kFramesAfterInput);
                break;
            case SDL_MOUSEBUTTONUP:
                pointer_ = ImVec2(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y));
                want(kFramesAfterInput);
                break;
            case SDL_MOUSEMOTION:
                pointer_ = ImVec2(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y));
                want(kFramesAfterInput);
                break;
            case SDL_KEYUP:
            case SDL_TEXTINPUT:
            case SDL_TEXTEDITING:
            case SDL_MOUSEWHEEL:
                want(kFramesAfterInput);
                break;
            default:
                break;
        }
    }

    void draw_frame() {
        ImGuiIO& io = ImGui::GetIO();
        // The application may have replaced the font set (a theme or size change); upload the new
        // atlas before ImGui locks it for the frame.
        if (!io.Fonts->IsBuilt()) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        unseen_press_ = false;
        detail::timed_repaint_drawn(std::chrono::steady_clock::now());
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        use_pointer_of_events();
        map_imgui_letter_keys();
        ImGui::NewFrame();
        Frame frame(std::move(dropped_), store_);
        dropped_.clear();
        app_.update(*s_.imgui, frame);
        ImGui::Render();
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(s_.window, &w, &h);
        glViewport(0, 0, w, h);
        const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        glClearColor(bg.x, bg.y, bg.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(s_.window);
        if (frame.close_requested()) quit_ = true;
    }

    void save() {
        if (!store_) return;
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(s_.window, &x, &y);
        SDL_GetWindowSize(s_.window, &w, &h);
        if (w > 0 && h > 0) store_->set_string(kWindowKey, format_window_geometry({x, y, w, h}));
        if (app_.persist_memory()) {
            std::size_t size = 0;
            const char* ini = ImGui::SaveIniSettingsToMemory(&size);
            store_->set_string(kImGuiMemoryKey, std::string(ini, size));
        }
        app_.save(*store_);
        if (writer_) writer_->submit(store_->to_json());
    }

    Session& s_;
    App& app_;
    KeyValueStore* store_;
    StoreWriter* writer_;
    Uint32 repaint_type_ = 0;
    int frames_due_ = 0;
    bool quit_ = false;
    std::vector<DroppedFile> dropped_;
    bool unseen_press_ = false;      // a key or button went down since the last frame began
    std::optional<ImVec2> pointer_;  // where the window's newest mouse event put the pointer
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] run_native
// ---------------------------------------------------------------------------------------------

Result<void> run_native(std::string_view app_name, NativeOptions options, AppCreator create) {
    // Our own handlers turn SIGTERM / SIGINT into a close; SDL's would race them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only drivers that put a window on a desktop: SDL would otherwise fall back to drawing
    // off-screen, and without a display the program would run with no window at all.
    // (SDL_VIDEODRIVER in the environment still wins.)
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    Session s;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        return fail("Failed to open a display: " + sdl_error());
    }
    s.sdl = true;
    VLOG_DEBUG(kTarget, "Video driver {}", SDL_GetCurrentVideoDriver());
    SignalBridge signals;

    // The store is read before the window is made: it holds the window's size and position.
    std::optional<std::filesystem::path> store_file;
    if (auto base = data_dir()) store_file = *base / store_folder_name(app_name) / kStoreFileName;
    std::optional<KeyValueStore> store;
    std::unique_ptr<StoreWriter> writer;
    if (store_file) {
        OpenedStore opened = open_store_file(*store_file);
        store = std::move(opened.store);
        if (opened.writable) writer = std::make_unique<StoreWriter>(*store_file);
    } else {
        VLOG_WARN(kTarget, "No data folder (home directory unknown); settings are not kept");
    }

    std::optional<Rect> kept;
    if (store) {
        if (auto text = store->get_string(kWindowKey)) kept = parse_window_geometry(*text);
    }
    const std::vector<Rect> mons = monitors();
    const Rect place = place_window(static_cast<int>(options.inner_width),
                                    static_cast<int>(options.inner_height), kept, mons, options.centered);

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    const std::string title(app_name);
    const int x = place.x < 0 && place.y < 0 ? SDL_WINDOWPOS_UNDEFINED : place.x;
    const int y = place.x < 0 && place.y < 0 ? SDL_WINDOWPOS_UNDEFINED : place.y;
    s.window = SDL_CreateWindow(title.c_str(), x, y, place.w, place.h,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!s.window) return fail("Failed to create the window: " + sdl_error());
    if (options.icon) set_icon(s.window, *options.icon);

    auto gl = create_gl_context(s);
    if (!gl) return std::unexpected(gl.error());
    SDL_GL_MakeCurrent(s.window, s.gl);
    SDL_GL_SetSwapInterval(1);
    VLOG_DEBUG(kTarget, "OpenGL {} ({})", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
               reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    IMGUI_CHECKVERSION();
    s.imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // ImGui's memory goes to our store, not to a file in the working folder
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = true;
    if (!ImGui_ImplSDL2_InitForOpenGL(s.window, s.gl)) return fail("Failed to set up the SDL input backend");
    s.sdl_backend = true;
    if (!ImGui_ImplOpenGL3_Init((*gl)->glsl)) return fail("Failed to set up the OpenGL renderer");
    s.gl_backend = true;

    const Uint32 repaint_type = SDL_RegisterEvents(1);
    if (repaint_type == static_cast<Uint32>(-1)) return fail("Failed to register the repaint event");
    detail::bind_repaint_event(repaint_type);
    s.repaint_bound = true;

    try {
        CreationContext cc{s.imgui, store ? &*store : nullptr};
        std::unique_ptr<App> app = create(cc);
        if (!app) return fail("The application could not be created");
        if (store && app->persist_memory()) {
            if (auto ini = store->get_string(kImGuiMemoryKey))
                ImGui::LoadIniSettingsFromMemory(ini->data(), ini->size());
        }
        // Shaders and the font texture, now that the creator has installed its fonts.
        ImGui_ImplOpenGL3_CreateDeviceObjects();

        Loop loop(s, *app, store ? &*store : nullptr, writer.get());
        loop.run(repaint_type);
        if (writer) writer->flush();
        // The application goes before the window and the toolkit it may still refer to.
        app.reset();
    } catch (const std::exception& e) {
        return fail(std::string("The application stopped: ") + e.what());
    }
    return {};
}

}  // namespace veltra::shell
