#pragma once
// Random (version 4) UUIDs with their hyphenated lower-case text form.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltra {

class Uuid {
  public:
    Uuid() = default;  // the nil UUID
    static Uuid new_v4();
    // A version 4 UUID that stands for key: random-looking, one of its own for every key, the
    // same for one key within one run of the program.
    static Uuid v4_for(std::uint64_t key);
    static std::optional<Uuid> parse(std::string_view text);  // hyphenated form, either case

    std::string to_string() const;  // e.g. 3f0e2a6c-1d2b-4c9a-8f00-0123456789ab
    bool is_nil() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

    std::size_t hash() const {
        std::uint64_t a, b;
        std::memcpy(&a, bytes_.data(), 8);
        std::memcpy(&b, bytes_.data() + 8, 8);
        return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace veltra

template <>
struct std::hash<veltra::Uuid> {
    std::size_t operator()(const veltra::Uuid& u) const noexcept { return u.hash(); }
};
