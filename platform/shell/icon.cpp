/*
 * Decodes an in-memory image with stb_image into width, height and RGBA bytes, failing on empty,
 * oversized or undecodable data.
 */
#include <stb_image.h>

#include <climits>
#include <cstring>

#include "platform/shell/shell.hpp"

namespace veltra::shell {

Result<IconData> decode_icon(std::span<const std::uint8_t> encoded) {
    if (encoded.empty() || encoded.size() > static_cast<std::size_t>(INT_MAX)) return fail("no image data");
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(encoded.data(), static_cast<int>(encoded.size()), &w, &h, &channels, 4);
    if (!pixels) return fail(std::string("cannot decode the image: ") + stbi_failure_reason());
    IconData icon;
    icon.width = w;
    icon.height = h;
    icon.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(pixels);
    return icon;
}

}  // namespace veltra::shell
