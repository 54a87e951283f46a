#pragma once
// A file written whole or not at all: the text goes to a file of its own beside the target, which
// is flushed to the disk and renamed over the target only once every piece is in. A failed write
// (a full disk) leaves the file that was there as it was; two writers, of one process or two,
// never share a temporary file. A writer that may do without (a file the person saves) can ask for
// the target to be written in place where its folder takes no new file.

#include <sys/types.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/text/error.hpp"

namespace veltra {

// An output file being written, put in place by commit(); a file not committed is removed when
// released (its target stays untouched). Move-only.
class OutputFile {
  public:
    // What to do when the target's folder refuses the file beside the target (no right to add a
    // file there) while the target itself may be written.
    enum class WhenFolderRefuses {
        Fail,          // whole or not at all, always
        WriteInPlace,  // the target is emptied and written itself; a failure leaves part of it
    };

    // Opens the file to write to: for a new or regular target, a new file beside it (a new target
    // gets `new_mode`, less the umask; a replaced one keeps its permissions; through a link the
    // file it names is replaced); for anything else (a pipe, a device) the target itself, whose
    // writes then wait in a way a stop can end. The error carries the system's message.
    static Result<OutputFile> create(const std::filesystem::path& path, mode_t new_mode = 0666,
                                     WhenFolderRefuses refused = WhenFolderRefuses::Fail);

    OutputFile(OutputFile&& o) noexcept;
    OutputFile& operator=(OutputFile&& o) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int fd() const { return fd_; }
    // Whether what is written replaces the target only once it is whole (false: the target itself
    // is written, a pipe or device, or a regular file written in place).
    bool whole_or_nothing() const { return whole_; }
    // Why a regular file is written in place (the system's message of the folder's refusal);
    // empty otherwise.
    const std::string& in_place_reason() const { return in_place_reason_; }
    // A write that waits for room (a pipe nobody reads) gives up once this fires.
    void set_stop(std::stop_token stop) { stop_ = std::move(stop); }
    const std::stop_token& stop() const { return stop_; }
    // The first failed write, if any; once one failed, nothing more is written.
    const std::string& error() const { return error_; }
    void set_error(std::string e) {
        if (error_.empty()) error_ = std::move(e);
    }
    // Puts what was written in the target's place: flushed to the disk and renamed over it.
    // Fails (and removes what was written) after a failed write.
    Result<void> commit();
    // Closes the file without putting it in place: what was written beside the target is removed
    // (a target written itself keeps what it got). Also what releasing does.
    void discard() noexcept;

  private:
    OutputFile(int fd, std::filesystem::path target, std::filesystem::path temp)
        : fd_(fd), target_(std::move(target)), temp_(std::move(temp)), whole_(!temp_.empty()) {}
    int fd_ = -1;
    std::filesystem::path target_;
    std::filesystem::path temp_;  // empty when the target itself is written
    bool whole_ = false;
    std::string in_place_reason_;
    std::string error_;
    std::stop_token stop_;
};

// Writes the whole piece; false after a failure, which the file keeps (error()). A stop while the
// write waits for room is such a failure.
bool write_data(OutputFile& file, std::string_view piece);

}  // namespace veltra
