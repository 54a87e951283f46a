#pragma once
// Writing a tab's rows to a text file: one record per row in the tab's order, the row's line
// text and "\n", on a thread of its own so that the window stays responsive. A regular file is
// written beside its target under a name of its own and put in the target's place only once
// every row is in, so a failed save (a full disk) leaves the file that was there as it was; where
// the target's folder takes no new file, the target is written in place.
//
// The saves' threads are known to the program: when it closes, it waits a while for those still
// running and ends the others, so that no save is cut off unsaid and no partial file stays.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/log_processor.hpp"
#include "platform/runtime/output_file.hpp"
#include "platform/text/error.hpp"

namespace veltra {

class SaveLogDataView {
  public:
    // How long the close waits for running saves before it ends them: they write local files,
    // a few seconds for millions of rows.
    static constexpr std::chrono::seconds kCloseWait{10};

    // The file a save writes to: the target's own beside it, or the target itself where its
    // folder refuses a new file.
    static Result<OutputFile> create_file(const std::filesystem::path& path);

    // Starts the writing on a thread of its own and returns at once. The thread holds its own
    // reference to the rows, so closing the tab does not stop it; closing the program does
    // (finish_running).
    void save(OutputFile file, std::filesystem::path path, SharedRows rows) const;

    // The writing itself, on the calling thread: counts the rows, then writes the first that
    // many rows of the list as it is when the writing starts (fewer if it became shorter), and
    // puts the file in place. A failure, or `stop` firing, is logged once and returned; a file
    // written whole or not at all then keeps its target as it was.
    static Result<void> write_rows(OutputFile& file, const std::filesystem::path& path,
                                   const SharedRows& rows, std::stop_token stop = {});

    // At the program's close: waits up to `wait` for the saves still running, then stops the
    // others (each tells what it left) and returns once none runs. Each wait is told in a record.
    static void finish_running(std::chrono::milliseconds wait);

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
