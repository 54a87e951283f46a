#pragma once
// Writing a tab's rows to a text file: one record per row in the tab's order, the row's line
// text and "\n", on a thread of its own so that the window stays responsive.

#include <filesystem>
#include <string_view>

#include "log_processor.hpp"
#include "platform/text/error.hpp"

namespace veltra {

// An open output file, closed when released. Move-only.
class OutputFile {
  public:
    // Creates the file for writing, or empties an existing one. The error carries the system's
    // message.
    static Result<OutputFile> create(const std::filesystem::path& path);

    explicit OutputFile(int fd) : fd_(fd) {}
    OutputFile(OutputFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    OutputFile& operator=(OutputFile&& o) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Writes the whole piece; a failure is logged ("Failed to write data: " and the system's message)
// and the caller goes on with its next piece.
void write_data(const OutputFile& file, std::string_view piece);

class SaveLogDataView {
  public:
    // Starts the writing on a detached thread and returns at once. The thread holds its own
    // reference to the rows, so closing the tab does not stop it.
    void save(OutputFile file, std::filesystem::path path, SharedRows rows) const;

    // The writing itself, on the calling thread: counts the rows, then writes the first that
    // many rows of the list as it is when the writing starts (fewer if it became shorter).
    static void write_rows(const OutputFile& file, const std::filesystem::path& path, const SharedRows& rows);
};

}  // namespace veltra
