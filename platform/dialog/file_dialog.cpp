/*
 * Holds one process-wide dialog and one interrupt callback, each in a function-local static built
 * on first use.
 */
#include "platform/dialog/file_dialog.hpp"

namespace veltra {

namespace {
std::unique_ptr<FileDialog>& current() {
    static std::unique_ptr<FileDialog> dialog;
    return dialog;
}
std::function<bool()>& interrupt() {
    static std::function<bool()> should_end;
    return should_end;
}
}  // namespace

void set_dialog_interrupt(std::function<bool()> should_end) {
    interrupt() = std::move(should_end);
}

bool dialog_interrupted() {
    const auto& should_end = interrupt();
    // An empty callback is never called, so no interrupt means false.
    return should_end && should_end();
}

FileDialog& file_dialog() {
    auto& d = current();
    // Also runs after replace_file_dialog(nullptr), which leaves the slot empty until the next
    // call.
    if (!d) d = make_gtk_file_dialog();
    return *d;
}

std::unique_ptr<FileDialog> replace_file_dialog(std::unique_ptr<FileDialog> replacement) {
    auto& d = current();
    std::unique_ptr<FileDialog> previous = std::move(d);
    d = std::move(replacement);
    return previous;
}

std::vector<std::string> filter_patterns(const FileFilter& filter) {
    std::vector<std::string> out;
    for (const std::string& ext : filter.extensions) out.push_back("*." + ext);
    return out;
}

}  // namespace veltra
