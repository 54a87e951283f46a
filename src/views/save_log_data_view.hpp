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
#include "platform/runtime/output_file.hpp"
#include "platform/text/error.hpp"

namespace veltra {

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
