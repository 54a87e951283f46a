#pragma once
// A file written whole or not at all: the text goes to a file of its own beside the target, which
// is flushed to the disk and renamed over the target only once every piece is in. A failed write
// (a full disk) leaves the file that was there as it was; two writers, of one process or two,
// never share a temporary file.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/text/error.hpp"

namespace veltra {

// An output file being written, put in place by commit(); a file not committed is removed when
// released (its target stays untouched). Move-only.
class OutputFile {
  public:
    // Opens the file to write to: for a new or regular target, a new file beside it (a new target
    // gets `new_mode`, less the umask; a replaced one keeps its permissions; through a link the
    // file it names is replaced); for anything else (a pipe, a device) the target itself. The
    // error carries the system's message.
    static Result<OutputFile> create(const std::filesystem::path& path, mode_t new_mode = 0666);

    OutputFile(OutputFile&& o) noexcept;
    OutputFile& operator=(OutputFile&& o) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int fd() const { return fd_; }
    // The first failed write, if any; once one failed, nothing more is written.
    const std::string& error() const { return error_; }
    void set_error(std::string e) {
        if (error_.empty()) error_ = std::move(e);
    }
    // Puts what was written in the target's place: flushed to the disk and renamed over it.
    // Fails (and removes what was written) after a failed write.
    Result<void> commit();

  private:
    OutputFile(int fd, std::filesystem::path target, std::filesystem::path temp)
        : fd_(fd), target_(std::move(target)), temp_(std::move(temp)) {}
    void discard() noexcept;
    int fd_ = -1;
    std::filesystem::path target_;
    std::filesystem::path temp_;  // empty when the target itself is written
    std::string error_;
};

// Writes the whole piece; false after a failure, which the file keeps (error()).
bool write_data(OutputFile& file, std::string_view piece);

}  // namespace veltra
