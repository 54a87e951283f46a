/*
 * Works out the window's first placement and keeps it on screen once the window manager's frame is
 * known. A kept placement is saved as the text "x,y,w,h" and read back with strict checks.
 * store_folder_name makes a folder name from the app name.
 */
#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/shell/shell.hpp"

namespace veltra::shell {

namespace {

// A kept position is used only if at least this much of the window still lies on one monitor,
// so a window left on a monitor that is gone now comes back into view.
constexpr int kMinVisible = 48;

bool shows_on(const Rect& win, const Rect& mon) {
    const int w = std::min(win.x + win.w, mon.x + mon.w) - std::max(win.x, mon.x);
    const int h = std::min(win.y + win.h, mon.y + mon.h) - std::max(win.y, mon.y);
    // The overlaps go negative when the rectangles are apart. The min against the window's own
    // size lets a window smaller than kMinVisible pass when it is wholly shown. For example, a
    // 300-wide window at x=1900 on a 1920-wide monitor overlaps by 20 and is rejected.
    return w >= std::min(kMinVisible, win.w) && h >= std::min(kMinVisible, win.h);
}

long long overlap(const Rect& a, const Rect& b) {
    const long long w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const long long h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Along one axis: the window at `pos` of inner length `len` with `before` and `after` of frame,
// on an area from `start` of length `room`.
void fit_axis(int& pos, int& len, int before, int after, int start, int room) {
    // Only an axis that does not fit with its frame changes: the inner length shrinks to what the
    // area leaves (at least 1), and the frame moves to the area's start. For example, room 1080
    // with frames 30 and 0 turns a height of 1200 into 1050 at the area's top.
    if (len + before + after <= room) return;
    len = std::max(room - before - after, 1);
    pos = start;
}

}  // namespace

Rect keep_on_screen(const Rect& placed, const FrameExtents& frame, std::span<const Rect> areas) {
    const Rect outer{placed.x, placed.y, placed.w + frame.left + frame.right,
                     placed.h + frame.top + frame.bottom};
    const Rect* area = nullptr;
    long long best = 0;
    for (const Rect& a : areas) {
        if (const long long o = overlap(outer, a); o > best) {
            best = o;
            area = &a;
        }
    }
    // When no area overlaps the framed window at all, the placement comes back unchanged.
    if (!area) return placed;
    Rect r = placed;
    fit_axis(r.x, r.w, frame.left, frame.right, area->x, area->w);
    fit_axis(r.y, r.h, frame.top, frame.bottom, area->y, area->h);
    return r;
}

Rect place_window(int requested_w, int requested_h, std::optional<Rect> kept, std::span<const Rect> monitors,
                  bool centered) {
    Rect r{-1, -1, requested_w, requested_h};
    if (kept && kept->w > 0 && kept->h > 0) {
        r.w = kept->w;
        r.h = kept->h;
    }
    if (!monitors.empty()) {
        const Rect* largest = &monitors[0];
        for (const Rect& m : monitors) {
            if (static_cast<long long>(m.w) * m.h > static_cast<long long>(largest->w) * largest->h)
                largest = &m;
        }
        r.w = std::min(r.w, largest->w);
        r.h = std::min(r.h, largest->h);
    }
    r.w = std::max(r.w, 1);
    r.h = std::max(r.h, 1);

    if (kept && kept->w > 0 && kept->h > 0) {
        const Rect at{kept->x, kept->y, r.w, r.h};
        if (std::any_of(monitors.begin(), monitors.end(), [&](const Rect& m) { return shows_on(at, m); })) {
            r.x = at.x;
            r.y = at.y;
            return r;
        }
    }
    // A kept placement that no longer shows on any monitor is centred on the first monitor, even
    // when centring was not asked for.
    if ((centered || kept) && !monitors.empty()) {
        const Rect& first = monitors[0];
        r.x = first.x + (first.w - r.w) / 2;
        r.y = first.y + (first.h - r.h) / 2;
    }
    return r;
}

std::string format_window_geometry(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
           std::to_string(r.h);
}

std::optional<Rect> parse_window_geometry(std::string_view text) {
    int v[4] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        auto [next, ec] = std::from_chars(p, end, v[i]);
        if (ec != std::errc()) return std::nullopt;
        p = next;
        if (i < 3) {
            if (p == end || *p != ',') return std::nullopt;
            ++p;
        }
    }
    // Trailing characters or a width or height of zero or less reject the whole text, while
    // negative x and y are accepted.
    if (p != end || v[2] <= 0 || v[3] <= 0) return std::nullopt;
    return Rect{v[0], v[1], v[2], v[3]};
}

std::string store_folder_name(std::string_view app_name) {
    std::string out;
    for (char c : app_name) {
        // "My App" gives "myapp".
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

}  // namespace veltra::shell
