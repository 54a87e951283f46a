// [SECTION] signals: SIGTERM / SIGINT become the close button
// [SECTION] window and drawing context
// [SECTION] the event loop: frames only on input or repaint requests, each with its share of the
//           queued input (input_queue.hpp)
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
#include <utility>

#include "platform/runtime/dirs.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/thread.hpp"
#include "platform/shell/input_queue.hpp"
#include "platform/shell/keys.hpp"
#include "platform/shell/repaint.hpp"
#include "platform/shell/store_writer.hpp"
#include "platform/shell/x_errors.hpp"

namespace veltra::shell {

namespace {

constexpr const char* kTarget = "veltra::shell";

// ImGui applies some effects of an input one or two frames late (a popup sizes itself in the
// frame after it opens, a released button acts in the frame that sees the release): after input,
// draw a few frames before sleeping again.
constexpr int kFramesAfterInput = 3;
// While a text field has the keyboard, wake this often so its cursor blinks.
constexpr int kCursorBlinkWakeMs = 200;
// A loop with nothing to do looks this often whether the window's connection has failed: the
// failure cannot wake it, as SDL wakes its wait by sending an event to the window, which may be
// the very thing that is gone.
constexpr int kFailureCheckMs = 250;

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

std::vector<Rect> monitors(bool usable_only = false) {
    std::vector<Rect> out;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect b{};
        const int got = usable_only ? SDL_GetDisplayUsableBounds(i, &b) : SDL_GetDisplayBounds(i, &b);
        if (got == 0) out.push_back({b.x, b.y, b.w, b.h});
    }
    return out;
}

// The window manager's frame as it last told it (none without a window manager).
FrameExtents frame_extents(SDL_Window* window) {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return {};
    return {std::max(left, 0), std::max(right, 0), std::max(top, 0), std::max(bottom, 0)};
}

// Where the window is, as it is kept: the frame's origin (SDL reports the inner area's) and the
// inner size.
Rect window_placement(SDL_Window* window) {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    const FrameExtents frame = frame_extents(window);
    return {x - frame.left, y - frame.top, w, h};
}

// Once the window manager has framed the new window (it tells the frame while it takes the window
// in, before the window shows): a window that does not fit on the screen with its frame is made
// smaller and moved until it does, and the frame goes where it was kept. SDL versions differ in
// whether a new window's position is that of its frame or of its inner area; a move once the
// frame is known places the inner area in all of them.
void settle_window(SDL_Window* window, const Rect& placed) {
    SDL_PumpEvents();
    const FrameExtents frame = frame_extents(window);
    const Rect fitted = keep_on_screen(placed, frame, monitors(true));
    if (fitted != placed) {
        VLOG_DEBUG(kTarget, "The window with its frame does not fit on the screen; {} becomes {}",
                   format_window_geometry(placed), format_window_geometry(fitted));
    }
    if (fitted.w != placed.w || fitted.h != placed.h) SDL_SetWindowSize(window, fitted.w, fitted.h);
    if (fitted != placed || frame.left != 0 || frame.top != 0)
        SDL_SetWindowPosition(window, fitted.x + frame.left, fitted.y + frame.top);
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
    const XErrorGuard* x_errors = nullptr;

    explicit Session(const XErrorGuard* guard) : x_errors(guard) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        // A window destroyed from outside, or a display that went away, is left to the end of the
        // process: SDL takes a window down by waiting for an unmap that never comes. A display
        // that went away takes no more requests, not even to drop the drawing context.
        const bool gone = x_errors && x_errors->failure();
        const bool display_gone = gone && x_errors->failure()->connection_lost;
        if (repaint_bound) detail::unbind_repaint_event();
        if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
        if (sdl_backend) ImGui_ImplSDL2_Shutdown();
        if (imgui) ImGui::DestroyContext(imgui);
        if (gl && !display_gone) SDL_GL_DeleteContext(gl);
        if (window && !gone) SDL_DestroyWindow(window);
        if (sdl && !gone) SDL_Quit();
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
    Loop(Session& s, App& app, KeyValueStore* store, StoreWriter* writer, XErrorGuard* x_errors)
        : s_(s), app_(app), store_(store), writer_(writer), x_errors_(x_errors) {}
    ~Loop() {
        // Files dropped while the window was closing: SDL gave us their names to free.
        for (const QueuedEvent& e : input_.take_all())
            if (e.event.type == SDL_DROPFILE || e.event.type == SDL_DROPTEXT) SDL_free(e.event.drop.file);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void run(Uint32 repaint_type) {
        repaint_type_ = repaint_type;
        frames_due_ = 1;
        auto next_save = std::chrono::steady_clock::now() + app_.auto_save_interval();
        while (!quit_) {
            // Input still queued gets its frame at once; otherwise sleep until something comes.
            if (input_.empty() && frames_due_ == 0) wait_for_event();
            SDL_Event ev;
            while (!quit_ && SDL_PollEvent(&ev)) take_in(ev);
            if (window_failed()) quit_ = true;
            if (quit_) break;
            for (QueuedEvent& e : input_.take_share()) apply(e);
            if (frames_due_ == 0) continue;
            draw_frame();
            --frames_due_;
            if (x_errors_) x_errors_->reassert();
            if (std::chrono::steady_clock::now() >= next_save) {
                save();
                next_save = std::chrono::steady_clock::now() + app_.auto_save_interval();
            }
        }
        if (auto failed = x_errors_ ? x_errors_->failure() : std::nullopt) {
            VLOG_WARN(kTarget, "The window is gone ({}); closing", describe(*failed));
        }
        save();
    }

  private:
    bool window_failed() const { return x_errors_ && x_errors_->failure().has_value(); }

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
        const bool only_a_check = x_errors_ && (timeout < 0 || timeout > kFailureCheckMs);
        if (only_a_check) timeout = kFailureCheckMs;
        const int got = timeout < 0 ? SDL_WaitEvent(&ev) : SDL_WaitEventTimeout(&ev, timeout);
        if (got) {
            take_in(ev);
        } else if (!only_a_check) {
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

    // The backend also reads the buttons from SDL's state, which is already that of the newest
    // event taken from SDL; the frame gets the state its own share of the events leaves.
    void use_buttons_of_events() {
        ImGuiIO& io = ImGui::GetIO();
        for (int b = 0; b < 3; ++b) io.MouseDown[b] = ((buttons_ >> b) & 1u) != 0;
    }

    // What must not wait in the queue: a close, and repaint requests (they only ask for a frame).
    void take_in(const SDL_Event& ev) {
        if (ev.type == repaint_type_) {
            detail::repaint_event_taken();
            want(1);
        } else if (ev.type == SDL_QUIT ||
                   (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE)) {
            quit_ = true;
        } else {
            input_.push(ev);
        }
    }

    void apply(const QueuedEvent& e) {
        const SDL_Event& ev = e.event;
        if (ev.type == SDL_MOUSEWHEEL) {
            // SDL counts a sideways wheel positive to the right, ImGui's MouseWheelH positive to
            // the left; ImGui 1.86's SDL backend passes SDL's sign on unchanged.
            SDL_Event wheel = ev;
            wheel.wheel.x = -wheel.wheel.x;
            ImGui_ImplSDL2_ProcessEvent(&wheel);
        } else if ((ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) && e.change.kind == InputKind::Other) {
            // A key repeat changes nothing ImGui keeps (it repeats held keys itself).
        } else {
            ImGui_ImplSDL2_ProcessEvent(&ev);
        }
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
            // The backend reads the modifiers as SDL holds them now, after every event taken
            // from SDL; the event's own modifiers are those of its moment.
            ImGuiIO& io = ImGui::GetIO();
            const Uint16 mod = ev.key.keysym.mod;
            io.KeyCtrl = (mod & KMOD_CTRL) != 0;
            io.KeyShift = (mod & KMOD_SHIFT) != 0;
            io.KeyAlt = (mod & KMOD_ALT) != 0;
            io.KeySuper = (mod & KMOD_GUI) != 0;
        }
        if (ev.type == SDL_KEYDOWN && e.change.kind != InputKind::Other) {
            presses_.push_back(KeyPress{ev.key.keysym.scancode, ev.key.keysym.sym, ev.key.keysym.mod, e.typed,
                                        e.press, false});
        }
        if (e.change.kind == InputKind::Button) {
            const unsigned bit = 1u << e.change.code;
            buttons_ = ev.type == SDL_MOUSEBUTTONDOWN ? (buttons_ | bit) : (buttons_ & ~bit);
        }
        switch (ev.type) {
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
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                pointer_ = ImVec2(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y));
                want(kFramesAfterInput);
                break;
            case SDL_MOUSEMOTION:
                pointer_ = ImVec2(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y));
                want(kFramesAfterInput);
                break;
            case SDL_WINDOWEVENT:
            case SDL_KEYDOWN:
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
        detail::timed_repaint_drawn(std::chrono::steady_clock::now());
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        use_pointer_of_events();
        use_buttons_of_events();
        map_imgui_letter_keys();
        set_frame_presses(std::exchange(presses_, {}));
        ImGui::NewFrame();
        Frame frame(std::move(dropped_), store_);
        dropped_.clear();
        app_.update(*s_.imgui, frame);
        // A press a shortcut took: the text it typed waits in the queue for the next frame.
        for (std::uint64_t id : taken_presses()) input_.drop_text_of(id);
        set_frame_presses({});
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
        if (const Rect at = window_placement(s_.window); at.w > 0 && at.h > 0)
            store_->set_string(kWindowKey, format_window_geometry(at));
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
    XErrorGuard* x_errors_;  // none when the window is not on X11
    Uint32 repaint_type_ = 0;
    int frames_due_ = 0;
    bool quit_ = false;
    InputQueue input_;
    std::vector<DroppedFile> dropped_;
    std::vector<KeyPress> presses_;  // the keys that went down in the share of the next frame
    unsigned buttons_ = 0;           // the mouse buttons held as of the share of the next frame
    std::optional<ImVec2> pointer_;  // where the window's newest mouse event put the pointer
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] run_native
// ---------------------------------------------------------------------------------------------

bool close_pending() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    SDL_PumpEvents();
    SDL_Event evs[64];
    if (SDL_PeepEvents(evs, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) return true;
    const int n = SDL_PeepEvents(evs, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i)
        if (evs[i].window.event == SDL_WINDOWEVENT_CLOSE) return true;
    return false;
}

Result<void> run_native(std::string_view app_name, NativeOptions options, AppCreator create) {
    // Our own handlers turn SIGTERM / SIGINT into a close; SDL's would race them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Only drivers that put a window on a desktop: SDL would otherwise fall back to drawing
    // off-screen, and without a display the program would run with no window at all.
    // (SDL_VIDEODRIVER in the environment still wins.)
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    // Outlives the session: SDL still reports X errors while it shuts down.
    std::unique_ptr<XErrorGuard> x_errors = XErrorGuard::install();
    Session s(x_errors.get());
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
    XErrorGuard* watched = x_errors && x_errors->watch(s.window) ? x_errors.get() : nullptr;
    if (place.x >= 0 || place.y >= 0) settle_window(s.window, place);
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

        Loop loop(s, *app, store ? &*store : nullptr, writer.get(), watched);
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
