#pragma once
// Where the text of rows lives: blocks of about 128 KiB, filled in arrival order and packed with
// zstd once full, read back through a small cache of unpacked blocks. A tab of millions of rows
// keeps its text at a fraction of its size, and the file it came from may go away or change.
//
// [SECTION] Pins: text held for as long as a reader needs it
// [SECTION] TextBlock
// [SECTION] The cache of unpacked blocks

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace veltra {

struct RowChunk;
class TextBlock;

// ---------------------------------------------------------------------------------------------
// [SECTION] Pins
// ---------------------------------------------------------------------------------------------

// The plain bytes of one block, held alive by whoever reads them.
using TextPin = std::shared_ptr<const char[]>;

// One string of a row (its line, or the line as received) together with the block it lies in,
// so that it stays readable for as long as this lives. Reads like a std::string_view.
class RowString {
  public:
    RowString() = default;
    RowString(TextPin pin, std::string_view s) : pin_(std::move(pin)), s_(s) {}

    // The view stays valid while this RowString (or another pin of its block) lives.
    operator std::string_view() const noexcept { return s_; }
    std::string_view view() const noexcept { return s_; }
    const char* data() const noexcept { return s_.data(); }
    std::size_t size() const noexcept { return s_.size(); }
    bool empty() const noexcept { return s_.empty(); }
    bool starts_with(std::string_view p) const noexcept { return s_.starts_with(p); }
    bool ends_with(std::string_view p) const noexcept { return s_.ends_with(p); }
    std::size_t find(std::string_view p, std::size_t from = 0) const noexcept { return s_.find(p, from); }

    friend bool operator==(const RowString& a, std::string_view b) noexcept { return a.s_ == b; }
    friend bool operator==(const RowString& a, const RowString& b) noexcept { return a.s_ == b.s_; }
    friend std::ostream& operator<<(std::ostream& os, const RowString& s);

  private:
    TextPin pin_;
    std::string_view s_;
};

// Both strings of a row with their block held: what the searches and the views read.
class RowText {
  public:
    RowText() = default;
    RowText(TextPin pin, std::string_view received, std::string_view line)
        : pin_(std::move(pin)), received_(received), line_(line) {}
    // Valid while this RowText lives; not offered on a temporary, whose pin would go at once.
    std::string_view received() const& { return received_; }
    std::string_view line() const& { return line_; }
    std::string_view received() const&& = delete;
    std::string_view line() const&& = delete;

  private:
    TextPin pin_;
    std::string_view received_;
    std::string_view line_;
};

// How a row's text is laid out in its block, starting at the row's offset: the size of the line
// as received and where in it the shown line starts, then the received line; a shown line that
// is not the end of the received one follows it, after its own size ("apart").
namespace row_text {

// The bytes a row's text takes in a block.
std::size_t bytes(std::string_view received, std::string_view line);
// Whether the shown line is kept apart: it is not the end of the received one.
bool apart(std::string_view received, std::string_view line);
// Writes it at `to` (room for bytes(received, line)); tells whether the shown line went apart.
bool write(char* to, std::string_view received, std::string_view line);
// Reads the text that starts at `at`.
void read(const char* at, bool apart, std::string_view& received, std::string_view& line);

}  // namespace row_text

// ---------------------------------------------------------------------------------------------
// [SECTION] TextBlock
// ---------------------------------------------------------------------------------------------

// The text of consecutive rows of one chunk. Filled by one thread while readers may already read
// the rows written so far; sealed (packed) once full, after which reading unpacks it.
class alignas(64) TextBlock {
  public:
    // What a block usually holds; a longer row's text gets a block of its own. Just under the size
    // from which malloc maps fresh pages for every block: a freed block's memory serves the next.
    static constexpr std::size_t kSize = 127 * 1024;

    // A row keeps its block's address over 64 in 43 bits of its word: a block must lie below 2^49.
    // Every address a process gets on x86-64 does, short of a kernel with five-level page tables
    // asked for more; a block beyond it fails to be made (std::length_error), it is never made to
    // point at a wrong text.
    static constexpr unsigned kAddressBits = 49;
    static bool addressable(const void* at) {
        return (reinterpret_cast<std::uintptr_t>(at) >> kAddressBits) == 0;
    }

    // Throws std::length_error where addressable(this) fails.
    TextBlock(RowChunk* owner, std::size_t capacity);
    ~TextBlock();
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    RowChunk* owner() const { return owner_; }

    // Filling, by the one thread that makes the rows.
    std::size_t room() const { return capacity_ - size_; }
    std::size_t size() const { return size_; }
    char* tail() { return open_.get() + size_; }
    void grow(std::size_t n) { size_ += n; }
    // Where text given room by grow() is written, by any thread, before the block is sealed.
    char* at(std::size_t offset) { return open_.get() + offset; }

    // Packs the block: no more text is added. Safe beside readers; a second call does nothing.
    void seal();
    bool sealed() const { return sealed_.load(std::memory_order_acquire); }

    // The plain text, unpacked when sealed. `keep` puts an unpacked block in the shared cache
    // (what the table draws); a pass over many blocks leaves the cache to the others.
    TextPin plain(bool keep = true) const;

  private:
    RowChunk* const owner_;
    const std::size_t capacity_;
    std::size_t size_ = 0;
    std::atomic<bool> sealed_{false};
    mutable std::mutex mu_;
    std::shared_ptr<char[]> open_;                  // while open
    mutable std::weak_ptr<const char[]> unpacked_;  // once sealed, while someone holds it
    std::unique_ptr<char, void (*)(void*)> packed_{nullptr, &std::free};
    std::size_t packed_size_ = 0;
};

// Reads the texts of many rows (a search, a save) with the last few blocks kept at hand, so that
// rows from a few interleaved blocks are not unpacked again for every row.
class TextReader {
  public:
    explicit TextReader(bool keep = false) : keep_(keep) {}
    // The text of a row whose block and offset are given; valid until the next call.
    void read(const TextBlock* block, std::size_t offset, bool apart, std::string_view& received,
              std::string_view& line);
    const TextPin& pin_of(const TextBlock* block);

  private:
    static constexpr std::size_t kWays = 32;
    const TextBlock* blocks_[kWays] = {};
    TextPin pins_[kWays];
    std::size_t next_ = 0;
    bool keep_;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] The cache of unpacked blocks
// ---------------------------------------------------------------------------------------------

// Process-wide: the unpacked blocks read last, up to a number of bytes. A block in use stays
// readable however small the cache is, since every reader holds its own pin.
namespace text_cache {

void set_capacity(std::size_t bytes);
std::size_t capacity();
// Bytes held by the cache now.
std::size_t held();
void clear();

}  // namespace text_cache

}  // namespace veltra
