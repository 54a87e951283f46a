#pragma once
// The inside of a RowArena's chunk: its rows, the blocks of their text, and what a search over
// many rows needs to read a chunk's text block by block. Only the row storage and the processor's
// search over loaded rows look in here.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pipeline/log_rows.hpp"
#include "pipeline/row_text.hpp"

namespace veltra {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<char, FreeDeleter>;

// A block of size bytes; large blocks are whole pages of their own.
Block allocate_block(std::size_t size);

// Faults in the pages of [p, p + bytes) as a write would, without writing; the bytes stay.
void populate_pages(const void* p, std::size_t bytes);

// Rows in one block of memory and their text in blocks of its own. Counted twice: `strong` by
// the references to its rows (the chunk's rows and text go when it reaches zero), `weak` by the
// arena that made it and once more for all strong ones together (the chunk itself goes then).
struct RowChunk {
    explicit RowChunk(std::size_t rows) : storage(allocate_block(rows * sizeof(LogData))), capacity(rows) {}
    RowChunk(const RowChunk&) = delete;
    RowChunk& operator=(const RowChunk&) = delete;

    LogData* rows() const { return reinterpret_cast<LogData*>(storage.get()); }
    LogData* next_row() const { return rows() + used; }
    bool full() const { return used == capacity; }

    // The first row whose text lies in block b, and the end of those rows.
    std::size_t block_begin(std::size_t b) const { return block_first[b]; }
    std::size_t block_end(std::size_t b) const {
        return b + 1 < block_first.size() ? block_first[b + 1] : used;
    }

    // Faults the rows' pages in now, without writing them.
    void touch() { populate_pages(storage.get(), capacity * sizeof(LogData)); }

    // A strong count from a weak one, unless the rows are gone already.
    bool try_retain() noexcept {
        std::uint32_t n = strong.load(std::memory_order_relaxed);
        while (n != 0)
            if (strong.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        return false;
    }
    void retain(std::uint32_t n = 1) noexcept { strong.fetch_add(n, std::memory_order_relaxed); }
    void release(std::uint32_t n = 1) noexcept {
        if (n != 0 && strong.fetch_sub(n, std::memory_order_acq_rel) == n) {
            drop_contents();
            weak_release();
        }
    }
    void weak_retain() noexcept { weak.fetch_add(1, std::memory_order_relaxed); }
    void weak_release() noexcept {
        if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    bool alive() const noexcept { return strong.load(std::memory_order_acquire) != 0; }

    std::atomic<std::uint32_t> strong{1};
    std::atomic<std::uint32_t> weak{1};
    Block storage;
    std::size_t capacity;
    std::size_t used = 0;
    std::vector<std::unique_ptr<TextBlock>> blocks;
    std::vector<std::uint32_t> block_first;  // per block: its first row
    // Rows to be tested on their own by a search over many rows: text in a block of its own or
    // kept apart, and rows with characters beyond ASCII.
    std::vector<std::uint32_t> external;
    std::vector<std::uint32_t> non_ascii;

  private:
    ~RowChunk() = default;
    void drop_contents() noexcept {
        LogData* r = rows();
        for (std::size_t i = 0; i < used; ++i) r[i].~LogData();
        used = 0;
        blocks.clear();
        storage.reset();
    }
};

}  // namespace veltra
