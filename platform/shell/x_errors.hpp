#pragma once
// Errors of the X connection the window lives on. Xlib's own handlers end the process on the spot
// ("X Error of failed request", status 1) when the window is destroyed from outside (xdotool
// windowclose, a window manager's clean-up) or the display goes away, and the settings of the run
// are never written. These handlers only write down the first failure; the loop looks for it and
// ends the run as a close does: it saves, and the process exits with status 0.
//
// The handlers are set through the libX11 in the process (SDL's), so the program does not link
// Xlib itself. A handler never calls back into Xlib, which Xlib forbids. Errors of other
// connections go to a handler another library set after ours (GDK's, once a file dialog has
// opened); without one they are dropped, as they are those of SDL's second connection, on which
// it wakes a waiting loop by sending an event to the window (that fails once the window is gone).

#include <memory>
#include <optional>
#include <string>

struct SDL_Window;

namespace veltra::shell {

struct XFailure {
    bool connection_lost = false;  // an I/O error: the display itself is gone
    int error_code = 0;            // else the protocol error (BadWindow, BadDrawable, ...)
    int request_code = 0;
    int minor_code = 0;
    unsigned long resource = 0;
};

// "BadDrawable (9) on request 72.0 for resource 0x400006", or "the connection to the display was lost".
std::string describe(const XFailure& failure);

class XErrorGuard {
  public:
    // Before SDL opens the display: SDL keeps the handler it finds and puts it back when it closes
    // the display, so what fails while SDL shuts down comes here too. None without libX11.
    static std::unique_ptr<XErrorGuard> install();
    // Puts back the handlers that were in place before install(); after SDL has shut down.
    ~XErrorGuard();
    XErrorGuard(const XErrorGuard&) = delete;
    XErrorGuard& operator=(const XErrorGuard&) = delete;

    // Errors on the connection of `window` are failures from now on. Takes the handlers back from
    // SDL. False, and nothing watched, when SDL does not drive the window through X11.
    bool watch(SDL_Window* window);

    // Sets the handlers again if another library replaced them since (GDK does, when it starts),
    // keeping the new ones for that library's own connections. Cheap: no request to the server.
    void reassert();

    std::optional<XFailure> failure() const;

  private:
    XErrorGuard() = default;
};

}  // namespace veltra::shell
