#pragma once
// The side panel's tile area: its pane type and the behaviour that draws it.

#include <memory>
#include <string>

#include "platform/tiles/behavior.hpp"
#include "platform/tiles/tree.hpp"
#include "views/app_view.hpp"

namespace veltra {

// One side view (the Context pane, the Pods pane), owned through the view interface.
struct SidePane {
    std::unique_ptr<AppView> view;
};

using SideTree = tiles::Tree<SidePane>;
using SideTiles = tiles::Tiles<SidePane>;

// Built anew every frame by the side panel's body.
class SidePaneBehavior final : public tiles::Behavior<SidePane> {
  public:
    explicit SidePaneBehavior(AppCtx& ctx) : app_ctx(ctx) {}

    AppCtx& app_ctx;

    tiles::PaneResponse pane_ui(const ImRect& rect, tiles::TileId tile, SidePane& pane) override;
    std::string tab_title_for_pane(tiles::TileId tile, SidePane& pane) override;
    ImU32 tab_bar_color(const ImGuiStyle& style) override;
    ImU32 tab_bg_color(const ImGuiStyle& style, SideTiles& tiles, tiles::TileId tile,
                       const tiles::TabState& state) override;
    std::optional<tiles::Stroke> tab_outline_stroke(const ImGuiStyle&, SideTiles&, tiles::TileId,
                                                    const tiles::TabState&) override {
        return std::nullopt;
    }
};

// The side panel's slide: how open it is (0 closed, 1 open) one frame later, moving toward `target`
// (0 or 1) over kSideSlideSeconds. `dt` is the time since the last frame; `moving` says whether the
// last frame moved the panel too. The time since an idle frame is no measure of the slide, so the
// first step of a slide takes a frame of 1/60 s, and no step takes more than 1/30 s, so the slide
// is seen in a few frames however long a frame took.
inline constexpr float kSideSlideSeconds = 1.0f / 12.0f;
float side_slide_step(float openness, float target, float dt, bool moving);

// The colour with red, green and blue scaled by `factor` in linear light, alpha kept.
ImU32 scale_linear_rgb(ImU32 color, float factor);

}  // namespace veltra
