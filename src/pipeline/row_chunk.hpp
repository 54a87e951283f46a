#pragma once
// The inside of a RowArena's chunk: its block, rows from the front and text from the back, and the
// text positions that let a search over many rows read a chunk's text as one run. Only the row
// storage and the processor's search over loaded rows look in here.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "pipeline/log_rows.hpp"

namespace veltra {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<char, FreeDeleter>;

// A block of size bytes; large blocks are whole pages of their own.
Block allocate_block(std::size_t size);

// Faults in the pages of [p, p + bytes) as a write would, without writing; the bytes stay.
void populate_pages(const void* p, std::size_t bytes);

// Rows fill a chunk's block from the front and their text from the back, so a chunk is full only
// when the two meet: no half-empty text block is left behind per chunk.
struct RowChunk {
    explicit RowChunk(std::size_t bytes) : storage(allocate_block(bytes)), size(bytes), text_end(bytes) {}
    ~RowChunk() {
        LogData* rows = reinterpret_cast<LogData*>(storage.get());
        for (std::size_t i = 0; i < used; ++i) rows[i].~LogData();
    }
    RowChunk(const RowChunk&) = delete;
    RowChunk& operator=(const RowChunk&) = delete;

    // Lines this long get a block of their own and leave the chunk's space to the others.
    static bool oversized(std::size_t text, std::size_t chunk_bytes) { return text > chunk_bytes / 8; }

    bool fits(std::size_t text) const {
        std::size_t rows_end = (used + 1) * sizeof(LogData);
        return rows_end <= text_end && text_end - rows_end >= text;
    }

    // Copies a row's text into the chunk; the copy lives as long as the chunk.
    LogData::Text store(std::string_view received, std::string_view line) {
        const std::size_t bytes = LogData::text_bytes(received, line);
        if (bytes == 0) return LogData::write_text(nullptr, received, line);
        if (oversized(bytes, size)) {
            texts.push_back(allocate_block(bytes));
            return LogData::write_text(texts.back().get(), received, line);
        }
        text_end -= bytes;
        return LogData::write_text(storage.get() + text_end, received, line);
    }

    LogData* next_row() { return reinterpret_cast<LogData*>(storage.get()) + used; }

    // Faults every page of the block and of the text positions in now, without writing them.
    void touch() {
        populate_pages(storage.get(), size);
        populate_pages(text_at.data(), text_at.capacity() * sizeof(std::uint32_t));
    }

    Block storage;
    std::size_t size;
    std::size_t text_end;  // text occupies [text_end, size)
    std::size_t used = 0;
    std::vector<Block> texts;
    // Where each row's text starts in the block (never increasing, since text grows down), and
    // the rows to be tested on their own (text in a block of its own, or kept apart): a search
    // over many rows reads the chunk's text, the received lines, as one run instead of row by row.
    std::vector<std::uint32_t> text_at;
    std::vector<std::uint32_t> external;
    std::vector<std::uint32_t> non_ascii;  // rows with characters beyond ASCII
};

}  // namespace veltra
