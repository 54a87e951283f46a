// Rows' text in blocks: the layout of one row's text, packing a full block with zstd, unpacking
// it again on demand, and the shared cache of the blocks unpacked last.

#include "pipeline/row_text.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <list>
#include <new>
#include <ostream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace veltra {

std::ostream& operator<<(std::ostream& os, const RowString& s) {
    return os << s.view();
}

// ---------------------------------------------------------------------------------------------
// One row's text
// ---------------------------------------------------------------------------------------------

namespace row_text {
namespace {

std::size_t varint_bytes(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

char* put_varint(char* to, std::uint64_t v) {
    while (v >= 0x80) {
        *to++ = static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    *to++ = static_cast<char>(v);
    return to;
}

const char* get_varint(const char* at, std::uint64_t& v) {
    v = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*at++);
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) return at;
    }
}

// The shown line is the end of the received one (the usual case: the message after the time stamp).
bool is_suffix(std::string_view received, std::string_view line) {
    if (line.size() > received.size()) return false;
    if (line.empty()) return true;
    return received.data() + (received.size() - line.size()) == line.data();
}

}  // namespace

bool apart(std::string_view received, std::string_view line) {
    return !is_suffix(received, line);
}

std::size_t bytes(std::string_view received, std::string_view line) {
    const std::size_t head = varint_bytes(received.size());
    if (is_suffix(received, line))
        return head + varint_bytes(received.size() - line.size()) + received.size();
    return head + received.size() + varint_bytes(line.size()) + line.size();
}

bool write(char* to, std::string_view received, std::string_view line) {
    to = put_varint(to, received.size());
    if (is_suffix(received, line)) {
        to = put_varint(to, received.size() - line.size());
        if (!received.empty()) std::memcpy(to, received.data(), received.size());
        return false;
    }
    if (!received.empty()) std::memcpy(to, received.data(), received.size());
    to = put_varint(to + received.size(), line.size());
    if (!line.empty()) std::memcpy(to, line.data(), line.size());
    return true;
}

void read(const char* at, bool apart, std::string_view& received, std::string_view& line) {
    std::uint64_t size;
    at = get_varint(at, size);
    if (!apart) {
        std::uint64_t prefix;
        at = get_varint(at, prefix);
        received = {at, static_cast<std::size_t>(size)};
        line = received.substr(static_cast<std::size_t>(prefix));
        return;
    }
    received = {at, static_cast<std::size_t>(size)};
    std::uint64_t shown;
    at = get_varint(at + size, shown);
    line = {at, static_cast<std::size_t>(shown)};
}

}  // namespace row_text

// ---------------------------------------------------------------------------------------------
// The cache
// ---------------------------------------------------------------------------------------------

namespace {

// Least recently read first; the map finds a block's place in the list.
class Cache {
  public:
    void keep(const TextBlock* block, const TextPin& pin, std::size_t bytes) {
        std::lock_guard lk(mu_);
        auto it = where_.find(block);
        if (it != where_.end()) {
            order_.splice(order_.end(), order_, it->second);
            it->second->pin = pin;
            return;
        }
        order_.push_back(Entry{block, pin, bytes});
        where_.emplace(block, std::prev(order_.end()));
        held_ += bytes;
        trim();
    }
    void forget(const TextBlock* block) {
        TextPin dropped;
        std::lock_guard lk(mu_);
        auto it = where_.find(block);
        if (it == where_.end()) return;
        dropped = std::move(it->second->pin);
        held_ -= it->second->bytes;
        order_.erase(it->second);
        where_.erase(it);
    }
    void set_capacity(std::size_t bytes) {
        std::lock_guard lk(mu_);
        capacity_ = bytes;
        trim();
    }
    std::size_t capacity() {
        std::lock_guard lk(mu_);
        return capacity_;
    }
    std::size_t held() {
        std::lock_guard lk(mu_);
        return held_;
    }
    void clear() {
        std::lock_guard lk(mu_);
        order_.clear();
        where_.clear();
        held_ = 0;
    }

  private:
    struct Entry {
        const TextBlock* block;
        TextPin pin;
        std::size_t bytes;
    };
    // The newest entry stays even when it alone is larger than the cache.
    void trim() {
        while (held_ > capacity_ && order_.size() > 1) {
            held_ -= order_.front().bytes;
            where_.erase(order_.front().block);
            order_.pop_front();
        }
    }
    std::mutex mu_;
    std::list<Entry> order_;
    std::unordered_map<const TextBlock*, std::list<Entry>::iterator> where_;
    std::size_t held_ = 0;
    std::size_t capacity_ = 16u << 20;
};

Cache& cache() {
    static Cache* c = new Cache;  // outlives every tab, even those let go at exit
    return *c;
}

struct CCtx {
    ZSTD_CCtx* p = ZSTD_createCCtx();
    ~CCtx() { ZSTD_freeCCtx(p); }
};
struct DCtx {
    ZSTD_DCtx* p = ZSTD_createDCtx();
    ~DCtx() { ZSTD_freeDCtx(p); }
};

// Level 3 on 128 KiB blocks: 4.3 times on the generated logs, 3.35 on pod-like lines full of
// random ids (level 1: 4.0 and 3.44, level 3 unpacking as fast); packing runs on the pool.
constexpr int kLevel = 3;

}  // namespace

namespace text_cache {
void set_capacity(std::size_t bytes) {
    cache().set_capacity(bytes);
}
std::size_t capacity() {
    return cache().capacity();
}
std::size_t held() {
    return cache().held();
}
void clear() {
    cache().clear();
}
}  // namespace text_cache

// ---------------------------------------------------------------------------------------------
// TextBlock
// ---------------------------------------------------------------------------------------------

TextBlock::TextBlock(RowChunk* owner, std::size_t capacity) : owner_(owner), capacity_(capacity) {
    if (!addressable(this))
        throw std::length_error(fmt::format("a text block at {} lies beyond the {}-bit addresses a row keeps",
                                            static_cast<const void*>(this), kAddressBits));
    open_.reset(new char[std::max<std::size_t>(capacity, 1)]);
}

TextBlock::~TextBlock() {
    if (sealed_.load(std::memory_order_relaxed)) cache().forget(this);
}

void TextBlock::seal() {
    std::shared_ptr<char[]> plain;
    {
        std::lock_guard lk(mu_);
        if (!open_ || sealed_.load(std::memory_order_relaxed)) return;
        plain = open_;
    }
    // Packed into a scratch buffer of this thread, then copied to a block of its exact size:
    // shrinking a block of the largest size in place would leave the heap full of holes.
    thread_local CCtx ctx;
    thread_local std::vector<char> scratch;
    scratch.resize(ZSTD_compressBound(size_));
    const std::size_t n =
        ZSTD_compressCCtx(ctx.p, scratch.data(), scratch.size(), plain.get(), size_, kLevel);
    if (ZSTD_isError(n)) return;  // stays open: the plain text is still right
    std::unique_ptr<char, void (*)(void*)> packed(
        static_cast<char*>(std::malloc(std::max<std::size_t>(n, 1))), &std::free);
    if (!packed) throw std::bad_alloc();
    std::memcpy(packed.get(), scratch.data(), n);
    // A long line's own block needs a scratch buffer of its size: not kept for the thread's life.
    if (scratch.size() > ZSTD_compressBound(kSize)) std::vector<char>().swap(scratch);
    std::lock_guard lk(mu_);
    packed_ = std::move(packed);
    packed_size_ = n;
    unpacked_ = std::const_pointer_cast<const char[]>(plain);
    open_.reset();
    sealed_.store(true, std::memory_order_release);
}

TextPin TextBlock::plain(bool keep) const {
    TextPin pin;
    {
        std::lock_guard lk(mu_);
        if (open_) return open_;
        pin = unpacked_.lock();
        if (!pin) {
            std::shared_ptr<char[]> out(new char[std::max<std::size_t>(size_, 1)]);
            thread_local DCtx ctx;
            const std::size_t n = ZSTD_decompressDCtx(ctx.p, out.get(), size_, packed_.get(), packed_size_);
            // Our own packing cannot fail to unpack, short of memory gone bad; say so in the text.
            if (ZSTD_isError(n) || n != size_) std::memset(out.get(), '?', size_);
            pin = std::move(out);
            unpacked_ = pin;
        }
    }
    if (keep) cache().keep(this, pin, size_);
    return pin;
}

// ---------------------------------------------------------------------------------------------
// TextReader
// ---------------------------------------------------------------------------------------------

const TextPin& TextReader::pin_of(const TextBlock* block) {
    for (std::size_t i = 0; i < kWays; ++i)
        if (blocks_[i] == block) return pins_[i];
    const std::size_t i = next_;
    next_ = (next_ + 1) % kWays;
    pins_[i] = block->plain(keep_);
    blocks_[i] = block;
    return pins_[i];
}

void TextReader::read(const TextBlock* block, std::size_t offset, bool apart, std::string_view& received,
                      std::string_view& line) {
    row_text::read(pin_of(block).get() + offset, apart, received, line);
}

}  // namespace veltra
