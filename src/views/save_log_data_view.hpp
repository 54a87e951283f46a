#pragma once
// Writing a tab's rows to a text file: one record per row in the tab's order, the row's line
// text and "\n", on a thread of its own so that the window stays responsive. A regular file is
// written beside its target under a name of its own and put in the target's place only once
// every row is in, so a failed save (a full disk) leaves the file that was there as it was.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/log_processor.hpp"
#include "platform/text/error.hpp"

namespace veltra {

// An output file being written, put in place by commit(); a file not committed is removed when
// released (its target stays untouched). Move-only.
class OutputFile {
  public:
    // Opens the file to write to: for a new or regular target, a new file beside it; for
    // anything else (a pipe, a device) the target itself. The error carries the system's message.
    static Result<OutputFile> create(const std::filesystem::path& path);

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

class SaveLogDataView {
  public:
    // Starts the writing on a detached thread and returns at once. The thread holds its own
    // reference to the rows, so closing the tab does not stop it.
    void save(OutputFile file, std::filesystem::path path, SharedRows rows) const;

    // The writing itself, on the calling thread: counts the rows, then writes the first that
    // many rows of the list as it is when the writing starts (fewer if it became shorter), and
    // puts the file in place. A failure is logged once and returned; the target is then kept.
    static Result<void> write_rows(OutputFile& file, const std::filesystem::path& path,
                                   const SharedRows& rows);

    // A failed save, to be told to the person: from the writing thread or the dialog.
    void tell_failure(std::string text) const;
    // The failures told since the last call.
    std::vector<std::string> take_failures() const;

  private:
    struct Failures {
        std::mutex mu;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Failures> failures_ = std::make_shared<Failures>();
};

}  // namespace veltra
