#include "platform/shell/x_errors.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <atomic>
#include <iterator>

namespace veltra::shell {

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IoErrorHandler = int (*)(Display*);
using IoExitHandler = void (*)(Display*, void*);

// The few Xlib entry points the guard needs, from the libX11 SDL uses.
struct XApi {
    ErrorHandler (*set_error)(ErrorHandler) = nullptr;
    IoErrorHandler (*set_io_error)(IoErrorHandler) = nullptr;
    // libX11 1.7 and later: what happens once an I/O error handler returns; before, Xlib exits.
    void (*set_io_exit)(Display*, IoExitHandler, void*) = nullptr;
};

const XApi* x_api() {
    static const XApi* api = []() -> const XApi* {
        // The same library SDL opens (or was linked with); loaded here when SDL has not yet.
        void* lib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (!lib) return nullptr;
        static XApi found;
        found.set_error = reinterpret_cast<decltype(found.set_error)>(::dlsym(lib, "XSetErrorHandler"));
        found.set_io_error =
            reinterpret_cast<decltype(found.set_io_error)>(::dlsym(lib, "XSetIOErrorHandler"));
        found.set_io_exit =
            reinterpret_cast<decltype(found.set_io_exit)>(::dlsym(lib, "XSetIOErrorExitHandler"));
        if (!found.set_error || !found.set_io_error) return nullptr;
        return &found;
    }();
    return api;
}

// The handlers have no context of their own: one guard per process at a time.
std::atomic<Display*> g_display{nullptr};
ErrorHandler g_before_error = nullptr;  // put back at the end
IoErrorHandler g_before_io_error = nullptr;
std::atomic<ErrorHandler> g_next_error{nullptr};  // another library's, for its own connections
std::atomic<IoErrorHandler> g_next_io_error{nullptr};

// The first failure: written once by a handler, read by the loop.
constexpr int kNone = 0, kWriting = 1, kRecorded = 2;
std::atomic<int> g_state{kNone};
XFailure g_failure;

void record(const XFailure& failure) {
    int expected = kNone;
    if (!g_state.compare_exchange_strong(expected, kWriting)) return;
    g_failure = failure;
    g_state.store(kRecorded, std::memory_order_release);
}

int on_error(Display* display, XErrorEvent* event) {
    if (display != nullptr && display == g_display.load()) {
        record(XFailure{false, event->error_code, event->request_code, event->minor_code, event->resourceid});
        return 0;
    }
    if (ErrorHandler next = g_next_error.load()) return next(display, event);
    return 0;
}

int on_io_error(Display* display) {
    if (display != nullptr && display == g_display.load()) {
        record(XFailure{true});
        return 0;  // then on_io_exit, which lets the loop end the run
    }
    if (IoErrorHandler next = g_next_io_error.load()) return next(display);
    return 0;
}

// Returning tells Xlib not to end the process; the connection stays dead.
void on_io_exit(Display*, void*) {}

const char* error_name(int code) {
    static constexpr const char* kNames[] = {
        "Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation",
    };
    if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
    return "X error";
}

}  // namespace

std::string describe(const XFailure& failure) {
    if (failure.connection_lost) return "the connection to the display was lost";
    return fmt::format("{} ({}) on request {}.{} for resource 0x{:x}", error_name(failure.error_code),
                       failure.error_code, failure.request_code, failure.minor_code, failure.resource);
}

std::unique_ptr<XErrorGuard> XErrorGuard::install() {
    const XApi* api = x_api();
    if (!api) return nullptr;
    g_state = kNone;
    g_display = nullptr;
    g_next_error = nullptr;
    g_next_io_error = nullptr;
    g_before_error = api->set_error(&on_error);
    g_before_io_error = api->set_io_error(&on_io_error);
    return std::unique_ptr<XErrorGuard>(new XErrorGuard());
}

XErrorGuard::~XErrorGuard() {
    const XApi& api = *x_api();
    api.set_error(g_before_error);
    api.set_io_error(g_before_io_error);
    g_display = nullptr;
    g_next_error = nullptr;
    g_next_io_error = nullptr;
}

bool XErrorGuard::watch(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    const XApi& api = *x_api();
    g_display = info.info.x11.display;
    // SDL's own handler, set while it opened the display, hands every error to Xlib's, which ends
    // the process; it is not kept for later.
    api.set_error(&on_error);
    api.set_io_error(&on_io_error);
    if (api.set_io_exit) api.set_io_exit(info.info.x11.display, &on_io_exit, nullptr);
    return true;
}

void XErrorGuard::reassert() {
    const XApi& api = *x_api();
    if (ErrorHandler prev = api.set_error(&on_error); prev != &on_error) g_next_error = prev;
    if (IoErrorHandler prev = api.set_io_error(&on_io_error); prev != &on_io_error) g_next_io_error = prev;
}

std::optional<XFailure> XErrorGuard::failure() const {
    if (g_state.load(std::memory_order_acquire) != kRecorded) return std::nullopt;
    return g_failure;
}

}  // namespace veltra::shell
