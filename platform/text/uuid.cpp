#include "platform/text/uuid.hpp"

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace veltra {

namespace {

// A child made by fork() starts from its parent's generator state; this count makes every
// thread of the child seed afresh, so parent and child never hand out the same ids.
std::atomic<std::uint64_t> g_forks{0};
const int g_fork_hook =
    pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });

// One generator per thread (xoshiro256**), seeded from the kernel's random source: a row needs
// an id, and a system call per id would cost more than the row.
class IdGenerator {
  public:
    void fill(std::uint8_t* out) {
        const std::uint64_t forks = g_forks.load(std::memory_order_relaxed);
        if (!seeded_ || forks != forks_) seed(forks);
        const std::uint64_t a = next(), b = next();
        std::memcpy(out, &a, 8);
        std::memcpy(out + 8, &b, 8);
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    void seed(std::uint64_t forks) {
        std::size_t got = 0;
        auto* bytes = reinterpret_cast<std::uint8_t*>(s_);
        while (got < sizeof s_) {
            ssize_t n = getrandom(bytes + got, sizeof s_ - got, 0);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                // No kernel source (never on a running desktop): libuuid finds one of its own.
                for (; got < sizeof s_; got += 16) {
                    uuid_t raw;
                    uuid_generate_random(raw);
                    std::memcpy(bytes + got, raw, std::min<std::size_t>(16, sizeof s_ - got));
                }
            }
        }
        if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;  // the one state the generator cannot leave
        seeded_ = true;
        forks_ = forks;
    }
    std::uint64_t s_[4] = {};
    bool seeded_ = false;
    std::uint64_t forks_ = 0;
};

}  // namespace

Uuid Uuid::new_v4() {
    (void)g_fork_hook;
    thread_local IdGenerator gen;
    Uuid u;
    gen.fill(u.bytes_.data());
    u.bytes_[6] = static_cast<std::uint8_t>((u.bytes_[6] & 0x0F) | 0x40);  // version 4
    u.bytes_[8] = static_cast<std::uint8_t>((u.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

Uuid Uuid::v4_for(std::uint64_t key) {
    // The bits a v4 UUID leaves free come from one random UUID of this process; 64 of them are
    // replaced by the key run through a mix that maps no two keys to one value.
    static const Uuid base = new_v4();
    std::uint64_t x = key ^ 0x5851F42D4C957F2Dull;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    Uuid u = base;
    u.bytes_[0] = static_cast<std::uint8_t>(x >> 56);
    for (int i = 0; i < 7; ++i) u.bytes_[9 + i] = static_cast<std::uint8_t>(x >> (8 * i));
    return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    std::size_t byte = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes_[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return u;
}

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(digits[bytes_[i] >> 4]);
        s.push_back(digits[bytes_[i] & 15]);
    }
    return s;
}

bool Uuid::is_nil() const {
    for (auto b : bytes_)
        if (b) return false;
    return true;
}

}  // namespace veltra
