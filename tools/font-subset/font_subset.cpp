// Build-time tool: cuts a TrueType font down to the glyphs of a few code points, so the program can
// embed the handful of symbols it takes from a large fallback font instead of the whole file (the
// GUI toolkit keeps a copy of every font file per baked size).
//
//   font_subset IN.ttf OUT.ttf 23FA,2630,...
//
// Keeps glyph 0 (.notdef), the glyphs of the code points and the parts of composite glyphs, with
// their metrics; writes head, hhea, maxp, hmtx, loca (long offsets), glyf, a format 4 cmap, OS/2
// and name as they were, and a glyph-name-free post table. Code points outside the Basic
// Multilingual Plane and code points the font lacks are an error: the caller asked for them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads big-endian and throws when the two bytes run past the end, so malformed fonts stop with an
// error instead of reading out of bounds.
std::uint16_t u16(const Bytes& b, std::size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("font data ends early");
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
// Built from two u16 reads, so it has the same bounds check.
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) << 16 | u16(b, at + 2);
}
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v >> 16));
    put16(b, static_cast<std::uint16_t>(v));
}
// Uses at(), so a write past the end throws std::out_of_range, which main reports like any other
// error.
void set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<std::uint8_t>(v);
}

struct Font {
    Bytes data;
    std::map<std::string, std::pair<std::size_t, std::size_t>> tables;  // tag -> offset, length

    // Returns a copy, so callers can edit head, hhea and maxp without touching the source bytes;
    // throws if the tag is missing or its range leaves the file.
    Bytes table(const std::string& tag) const {
        auto it = tables.find(tag);
        if (it == tables.end()) throw std::runtime_error("no " + tag + " table");
        const auto [off, len] = it->second;
        if (off + len > data.size()) throw std::runtime_error(tag + " table outside the file");
        return Bytes(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + len));
    }
    bool has(const std::string& tag) const { return tables.contains(tag); }
};

Font read_font(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    Font f;
    // Reads the whole file. The table directory follows a 12-byte header in 16-byte records of
    // tag, checksum, offset and length; the checksum is skipped.
    f.data.assign(std::istreambuf_iterator<char>(in), {});
    const std::uint32_t version = u32(f.data, 0);
    if (version != 0x00010000u && version != 0x74727565u) throw std::runtime_error("not a TrueType font");
    const std::uint16_t n = u16(f.data, 4);
    for (std::uint16_t i = 0; i < n; ++i) {
        const std::size_t rec = 12 + 16u * i;
        const std::string tag(f.data.begin() + static_cast<long>(rec),
                              f.data.begin() + static_cast<long>(rec + 4));
        // A repeated tag overwrites the earlier record.
        f.tables[tag] = {u32(f.data, rec + 8), u32(f.data, rec + 12)};
    }
    return f;
}

// The glyph of `cp` through the font's Unicode cmap (format 12 or 4); 0 when it has none.
std::uint32_t glyph_of(const Bytes& cmap, std::uint32_t cp) {
    // Encoding records are 8 bytes from offset 4. A format 12 subtable is preferred over format 4,
    // and only the first of each format under a Unicode encoding is used.
    const std::uint16_t n = u16(cmap, 2);
    std::size_t fmt4 = 0, fmt12 = 0;
    for (std::uint16_t i = 0; i < n; ++i) {
        const std::uint16_t platform = u16(cmap, 4 + 8u * i), encoding = u16(cmap, 6 + 8u * i);
        const std::size_t off = u32(cmap, 8 + 8u * i);
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!unicode) continue;
        if (u16(cmap, off) == 12 && !fmt12) fmt12 = off;
        if (u16(cmap, off) == 4 && !fmt4) fmt4 = off;
    }
    if (fmt12) {
        const std::uint32_t groups = u32(cmap, fmt12 + 12);
        for (std::uint32_t g = 0; g < groups; ++g) {
            // Format 12 has a 16-byte header, then 12-byte groups of start, end and start glyph.
            const std::size_t at = fmt12 + 16 + 12u * g;
            const std::uint32_t start = u32(cmap, at), end = u32(cmap, at + 4);
            if (cp >= start && cp <= end) return u32(cmap, at + 8) + (cp - start);
        }
        return 0;
    }
    if (!fmt4 || cp > 0xFFFF) return 0;
    const std::uint16_t segs = u16(cmap, fmt4 + 6) / 2;
    // endCode starts at +14; a 2-byte pad comes before startCode, then idDelta and idRangeOffset
    // arrays follow.
    const std::size_t ends = fmt4 + 14, starts = ends + 2u * segs + 2, deltas = starts + 2u * segs,
                      ranges = deltas + 2u * segs;
    for (std::uint16_t s = 0; s < segs; ++s) {
        // Segments are ordered by end code, so the first one whose end is not below cp is the only
        // candidate.
        if (cp > u16(cmap, ends + 2u * s)) continue;
        const std::uint16_t start = u16(cmap, starts + 2u * s);
        if (cp < start) return 0;
        const std::uint16_t delta = u16(cmap, deltas + 2u * s), range = u16(cmap, ranges + 2u * s);
        // Deltas wrap at 16 bits: cp 0x41 with delta 0xFFE3 gives 0x10024, truncated to glyph
        // 0x24.
        if (range == 0) return static_cast<std::uint16_t>(cp + delta);
        // A nonzero idRangeOffset is counted in bytes from its own slot in the array.
        const std::size_t at = ranges + 2u * s + range + 2u * (cp - start);
        const std::uint16_t g = u16(cmap, at);
        return g == 0 ? 0 : static_cast<std::uint16_t>(g + delta);
    }
    return 0;
}

struct Glyphs {
    Bytes glyf;
    std::vector<std::uint32_t> loca;  // numGlyphs + 1 offsets into glyf

    Bytes of(std::uint32_t g) const {
        if (g + 1 >= loca.size() || loca[g] > loca[g + 1] || loca[g + 1] > glyf.size())
            throw std::runtime_error("glyph outside the glyf table");
        return Bytes(glyf.begin() + loca[g], glyf.begin() + loca[g + 1]);
    }
};

// Walks the components of a composite glyph; `visit` gets the byte offset of each glyph index.
template <class F>
void components(const Bytes& glyph, F&& visit) {
    // Only composites, marked by a negative contour count in the first int16, have components;
    // components start after the 10-byte header.
    if (glyph.size() < 10 || static_cast<std::int16_t>(u16(glyph, 0)) >= 0) return;
    std::size_t at = 10;
    for (;;) {
        const std::uint16_t flags = u16(glyph, at);
        visit(at + 2);
        // Skips the flags and glyph index plus 2 or 4 argument bytes (flag 0x0001), then 2, 4 or 8
        // transform bytes (flags 0x0008, 0x0040, 0x0080). Flag 0x0020 says another component
        // follows.
        at += 4 + ((flags & 0x0001) ? 4 : 2);
        if (flags & 0x0008)
            at += 2;
        else if (flags & 0x0040)
            at += 4;
        else if (flags & 0x0080)
            at += 8;
        if (!(flags & 0x0020)) break;
    }
}

// Sums big-endian 32-bit words modulo 2^32, zero-padding a short tail.
std::uint32_t checksum(const Bytes& t) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < t.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < t.size() ? t[i + k] : 0);
        sum += word;
    }
    return sum;
}

Bytes subset(const Font& font, const std::vector<std::uint32_t>& cps) {
    const Bytes cmap = font.table("cmap");
    Bytes head = font.table("head"), hhea = font.table("hhea"), maxp = font.table("maxp");
    const Bytes hmtx = font.table("hmtx"), loca = font.table("loca");
    const std::uint16_t num_glyphs = u16(maxp, 4), num_metrics = u16(hhea, 34);
    // A short loca (format 0) stores offsets halved, which is why entries are doubled below.
    const bool long_loca = u16(head, 50) == 1;

    Glyphs old{font.table("glyf"), {}};
    for (std::uint32_t g = 0; g <= num_glyphs; ++g)
        old.loca.push_back(long_loca ? u32(loca, 4u * g) : 2u * u16(loca, 2u * g));

    // Ordered by code point, so duplicate requests collapse and the cmap segments come out
    // ascending.
    std::map<std::uint32_t, std::uint32_t> cp_glyph;
    std::set<std::uint32_t> keep{0};
    for (std::uint32_t cp : cps) {
        const std::uint32_t g = glyph_of(cmap, cp);
        if (g == 0 || g >= num_glyphs)
            throw std::runtime_error("the font has no glyph for U+" + std::to_string(cp));
        cp_glyph[cp] = g;
        keep.insert(g);
    }
    // The worklist also follows components of components. keep.insert(...).second stops any glyph
    // from being queued twice, so reference cycles end.
    for (std::vector<std::uint32_t> todo(keep.begin(), keep.end()); !todo.empty();) {
        const std::uint32_t g = todo.back();
        todo.pop_back();
        const Bytes glyph = old.of(g);
        components(glyph, [&](std::size_t at) {
            const std::uint16_t part = u16(glyph, at);
            // A component index at or past num_glyphs is not kept, and renumber.at() then throws
            // when that glyph is copied.
            if (part < num_glyphs && keep.insert(part).second) todo.push_back(part);
        });
    }
    std::map<std::uint32_t, std::uint16_t> renumber;
    // In C++17 the right side is evaluated before the map entry is created, so new ids run
    // 0,1,2... in old-id order. keep {0,5,9} maps to 0,1,2, and .notdef stays glyph 0.
    for (std::uint32_t g : keep) renumber[g] = static_cast<std::uint16_t>(renumber.size());

    Bytes glyf, new_loca, new_hmtx;
    for (std::uint32_t g : keep) {
        put32(new_loca, static_cast<std::uint32_t>(glyf.size()));
        Bytes glyph = old.of(g);
        components(glyph, [&](std::size_t at) { set16(glyph, at, renumber.at(u16(glyph, at))); });
        glyf.insert(glyf.end(), glyph.begin(), glyph.end());
        while (glyf.size() % 4) glyf.push_back(0);
        // Glyphs past numberOfHMetrics share the last advance and take their side bearing from the
        // trailing array. With num_metrics=3 and g=5, the advance is read at 8 and the side
        // bearing at 12+4=16.
        const std::uint32_t m = std::min<std::uint32_t>(g, num_metrics - 1u);
        put16(new_hmtx, u16(hmtx, 4u * m));
        put16(new_hmtx,
              g < num_metrics ? u16(hmtx, 4u * g + 2) : u16(hmtx, 4u * num_metrics + 2u * (g - num_metrics)));
    }
    put32(new_loca, static_cast<std::uint32_t>(glyf.size()));

    // Format 4: one segment per code point, then the closing 0xFFFF segment.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> segs;  // code point, new glyph
    for (const auto& [cp, g] : cp_glyph) {
        if (cp > 0xFFFF) throw std::runtime_error("code points above U+FFFF are not supported");
        segs.push_back({static_cast<std::uint16_t>(cp), renumber.at(g)});
    }
    // The format needs a final 0xFFFF segment; delta 1 maps it to glyph (0xFFFF+1) mod 65536 = 0.
    if (segs.empty() || segs.back().first != 0xFFFF) segs.push_back({0xFFFF, 0});
    const auto n = static_cast<std::uint16_t>(segs.size());
    std::uint16_t pow2 = 1, log2 = 0;
    while (pow2 * 2 <= n) pow2 *= 2, ++log2;
    Bytes sub;
    put16(sub, 4);
    // The length is a 14-byte header, a 2-byte pad and four arrays of 2n bytes each.
    put16(sub, static_cast<std::uint16_t>(16 + 8 * n));
    put16(sub, 0);
    put16(sub, static_cast<std::uint16_t>(2 * n));
    put16(sub, static_cast<std::uint16_t>(2 * pow2));
    put16(sub, log2);
    put16(sub, static_cast<std::uint16_t>(2 * n - 2 * pow2));
    for (auto [cp, g] : segs) put16(sub, cp);
    put16(sub, 0);
    for (auto [cp, g] : segs) put16(sub, cp);
    for (auto [cp, g] : segs) put16(sub, cp == 0xFFFF && g == 0 ? 1 : static_cast<std::uint16_t>(g - cp));
    // All idRangeOffsets are zero, so each glyph is simply cp + idDelta.
    for (std::uint16_t i = 0; i < n; ++i) put16(sub, 0);
    Bytes new_cmap;
    put16(new_cmap, 0);
    put16(new_cmap, 1);
    put16(new_cmap, 3);
    put16(new_cmap, 1);
    // Subtable offset 12 covers the 4-byte cmap header and the single platform 3, encoding 1
    // record.
    put32(new_cmap, 12);
    new_cmap.insert(new_cmap.end(), sub.begin(), sub.end());

    set16(head, 8, 0);  // checkSumAdjustment, filled in below
    set16(head, 10, 0);
    // indexToLocFormat 1, because the new loca was written with put32.
    set16(head, 50, 1);
    // Every kept glyph got a full metric pair above, so numberOfHMetrics equals the glyph count.
    set16(hhea, 34, static_cast<std::uint16_t>(keep.size()));
    set16(maxp, 4, static_cast<std::uint16_t>(keep.size()));

    std::map<std::string, Bytes> out{{"cmap", new_cmap}, {"glyf", glyf},     {"head", head}, {"hhea", hhea},
                                     {"hmtx", new_hmtx}, {"loca", new_loca}, {"maxp", maxp}};
    for (const char* tag : {"OS/2", "name"})
        if (font.has(tag)) out[tag] = font.table(tag);
    if (font.has("post")) {
        Bytes post = font.table("post");
        // Keeps only the 32-byte header, and version 3.0 declares no glyph names, so no name data
        // has to be renumbered.
        post.resize(32);
        set16(post, 0, 3);  // version 3: no glyph names
        set16(post, 2, 0);
        out["post"] = post;
    }

    const auto count = static_cast<std::uint16_t>(out.size());
    std::uint16_t p2 = 1, l2 = 0;
    while (p2 * 2 <= count) p2 *= 2, ++l2;
    Bytes file;
    put32(file, 0x00010000u);
    put16(file, count);
    put16(file, static_cast<std::uint16_t>(16 * p2));
    put16(file, l2);
    put16(file, static_cast<std::uint16_t>(16 * count - 16 * p2));
    // Data starts after the directory, and each offset is rounded up to 4 bytes to match the
    // padding written in the next loop.
    std::size_t offset = 12 + 16u * count;
    std::size_t head_at = 0;
    for (const auto& [tag, t] : out) {  // std::map: tags in ascending order, as the format wants
        file.insert(file.end(), tag.begin(), tag.end());
        // Checksums are taken with head's adjustment field still zero, which is the value the
        // format wants in the directory.
        put32(file, checksum(t));
        put32(file, static_cast<std::uint32_t>(offset));
        put32(file, static_cast<std::uint32_t>(t.size()));
        if (tag == "head") head_at = offset;
        offset += (t.size() + 3) / 4 * 4;
    }
    for (const auto& [tag, t] : out) {
        file.insert(file.end(), t.begin(), t.end());
        while (file.size() % 4) file.push_back(0);
    }
    // Sets head's adjustment so the whole-file sum comes out to the constant the TrueType format
    // defines.
    const std::uint32_t adjust = 0xB1B0AFBAu - checksum(file);
    set16(file, head_at + 8, static_cast<std::uint16_t>(adjust >> 16));
    set16(file, head_at + 10, static_cast<std::uint16_t>(adjust));
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN.ttf OUT.ttf HEX[,HEX...]\n", argv[0]);
        return 2;
    }
    try {
        std::vector<std::uint32_t> cps;
        std::string list = argv[3];
        // A trailing comma ends the loop cleanly. An empty or non-hex entry makes stoul throw, and
        // that is reported as an error.
        for (std::size_t at = 0; at < list.size();) {
            std::size_t comma = list.find(',', at);
            if (comma == std::string::npos) comma = list.size();
            cps.push_back(static_cast<std::uint32_t>(std::stoul(list.substr(at, comma - at), nullptr, 16)));
            at = comma + 1;
        }
        const Bytes out = subset(read_font(argv[1]), cps);
        // Opened only after subsetting succeeds, so a failure leaves any existing output file
        // untouched.
        std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!file) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "font_subset: %s\n", e.what());
        return 1;
    }
    return 0;
}
