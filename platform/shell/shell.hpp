#pragma once
// The native window shell: one SDL2 window with an OpenGL context, Dear ImGui on top, an event
// loop that draws only when input arrives or a repaint was requested (queued input is handed to
// the frames in shares that keep every key and click, input_queue.hpp), dropped files, and the
// per-user key-value store (app_store.json in the data folder), saved every 30 s while frames are
// drawn and when the window closes.
//
// What else the shell offers the application:
//   - request_repaint() (repaint.hpp), from any thread;
//   - open_url() (open_url.hpp);
//   - clipboard output: ImGui::SetClipboardText reaches the desktop's clipboard through the SDL
//     backend while the shell runs.

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/storage.hpp"
#include "platform/text/error.hpp"

namespace veltra::shell {

// An RGBA image, 8 bits per channel, rows from the top.
struct IconData {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes a PNG (or any format stb_image reads) into RGBA.
Result<IconData> decode_icon(std::span<const std::uint8_t> encoded);

struct NativeOptions {
    // Logical points; reduced to the largest monitor, replaced by the size kept from the last run.
    float inner_width = 800.0f;
    float inner_height = 600.0f;
    std::optional<IconData> icon;
    // Place the window in the middle of the first monitor (unless a kept position is still visible).
    bool centered = false;
};

struct DroppedFile {
    // The local path the desktop gave, as raw bytes (not necessarily valid UTF-8); none for a drop
    // that named no local file.
    std::optional<std::string> path;
};

// What one frame may ask of the shell.
class Frame {
  public:
    // Close the window after this frame; the shell then saves and ends its loop.
    void close() { close_requested_ = true; }
    bool close_requested() const { return close_requested_; }

    // Files dropped on the window since the previous frame, in the order the desktop gave them.
    std::span<const DroppedFile> dropped_files() const { return dropped_; }

    // The shell's store, or null when there is none (no data folder).
    Storage* storage() const { return storage_; }

    // Used by the shell (and by tests that drive an application without a window).
    Frame() = default;
    Frame(std::vector<DroppedFile> dropped, Storage* storage)
        : dropped_(std::move(dropped)), storage_(storage) {}

  private:
    std::vector<DroppedFile> dropped_;
    Storage* storage_ = nullptr;
    bool close_requested_ = false;
};

// The application the shell runs.
class App {
  public:
    virtual ~App() = default;
    // Once per drawn frame, between ImGui::NewFrame and ImGui::Render.
    virtual void update(ImGuiContext& ctx, Frame& frame) = 0;
    // Store the application's state; called every auto_save_interval() and when the window closes.
    virtual void save(Storage& storage) { (void)storage; }
    // Whether ImGui's own memory (window positions, table column widths, ...) is kept between runs.
    virtual bool persist_memory() const { return true; }
    virtual std::chrono::milliseconds auto_save_interval() const { return std::chrono::seconds(30); }
};

struct CreationContext {
    ImGuiContext* imgui = nullptr;
    Storage* storage = nullptr;  // null when there is no data folder
};

using AppCreator = std::function<std::unique_ptr<App>(CreationContext&)>;

// Opens the window titled `app_name`, calls `create` once when the window and its drawing context
// exist, then the application every frame until the window closes (by the user, by Frame::close,
// or by SIGTERM / SIGINT, which act as the close button). The store lives in the data folder of
// `app_name` (lower case, white space removed). Fails with a readable reason when there is no
// display, no OpenGL context or another windowing error.
Result<void> run_native(std::string_view app_name, NativeOptions options, AppCreator create);

// Whether the window was asked to close (its close button, SIGTERM, SIGINT) in events the loop
// has not read yet. For code that runs a loop of its own on the UI thread while the shell's loop
// waits (a modal dialog): the window's events are read on, and a close stays queued for the
// shell. False outside a running shell.
bool close_pending();

// --- pieces of run_native that need no display, exposed for tests ---

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// A window's place as the shell keeps it: x, y the origin of the frame a window manager puts
// around it (the inner area's origin when there is none), w, h the inner size. A window made at
// x, y has its frame put there, so a place kept at the end of a run is where the next run starts.

// Where the window goes: `requested` is reduced to the largest monitor; a size `kept` from the last
// run replaces the requested one (reduced the same way) and its position is used when the window
// would still show on a monitor; otherwise the window is centred on monitors[0] when `centered`.
// When not centred and nothing is kept, x and y are -1 (the windowing system decides).
Rect place_window(int requested_w, int requested_h, std::optional<Rect> kept, std::span<const Rect> monitors,
                  bool centered);

// What a window manager adds around the inner area, in pixels; all 0 without one.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The place `placed`, kept on the screen once its frame is known: where the window with its frame
// is wider or taller than the usable area it overlaps most, the window is made smaller and moved
// to that area's edge so the whole frame shows. A window that fits keeps its place.
Rect keep_on_screen(const Rect& placed, const FrameExtents& frame, std::span<const Rect> areas);

// The "window" entry of the store: "x,y,w,h" of the place above.
std::string format_window_geometry(const Rect& r);
std::optional<Rect> parse_window_geometry(std::string_view text);

inline constexpr std::string_view kWindowKey = "window";
inline constexpr std::string_view kImGuiMemoryKey = "imgui";

// "Veltra" -> "veltra", "My App" -> "myapp".
std::string store_folder_name(std::string_view app_name);

}  // namespace veltra::shell
