#pragma once
// Identity of one tile in a tile store. Ids are plain increasing numbers handed out by the store and
// never reused, so a tile that was removed can never be mistaken for a later one.

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace veltra::tiles {

struct TileId {
    std::uint64_t value = 0;

    friend constexpr auto operator<=>(TileId, TileId) = default;
};

// "#17": the form used in log records and debug output.
inline std::string to_string(TileId id) {
    return "#" + std::to_string(id.value);
}

}  // namespace veltra::tiles

template <>
struct std::hash<veltra::tiles::TileId> {
    std::size_t operator()(veltra::tiles::TileId id) const noexcept {
        return std::hash<std::uint64_t>{}(id.value);
    }
};

template <>
struct fmt::formatter<veltra::tiles::TileId> : fmt::formatter<std::string> {
    template <typename Ctx>
    auto format(veltra::tiles::TileId id, Ctx& ctx) const {
        return fmt::formatter<std::string>::format(veltra::tiles::to_string(id), ctx);
    }
};
