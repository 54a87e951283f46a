#pragma once
// Native open and save dialogs. Both are modal: the call returns when the dialog has closed, and
// the calling (UI) thread draws no frame meanwhile. Views reach the dialogs through
// file_dialog(); tests put their own FileDialog in its place.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltra {

struct FileFilter {
    std::string name;                     // shown in the dialog, e.g. "Logfile"
    std::vector<std::string> extensions;  // without the dot, e.g. {"log"}
};

struct SaveDialogOptions {
    std::string title = "Save File";
    std::optional<FileFilter> filter;
    bool confirm_overwrite = true;  // ask before an existing file is chosen
};

class FileDialog {
  public:
    virtual ~FileDialog() = default;
    // One existing file; nothing when cancelled or when no dialog can be shown.
    virtual std::optional<std::filesystem::path> pick_file() = 0;
    // A path to write; nothing when cancelled or when no dialog can be shown.
    virtual std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) = 0;
};

// The GTK 3 file chooser.
std::unique_ptr<FileDialog> make_gtk_file_dialog();

// The dialog the program uses: the GTK one unless replaced.
FileDialog& file_dialog();
// Puts `replacement` in place (null restores the GTK one) and returns the previous one.
std::unique_ptr<FileDialog> replace_file_dialog(std::unique_ptr<FileDialog> replacement);

// Asked about every 50 ms while a dialog is open: when it answers true the dialog ends as cancelled
// (the program is closing: the window's close button, SIGTERM). Empty (the default): never.
void set_dialog_interrupt(std::function<bool()> should_end);
// Whether the installed interrupt asks a dialog to end now.
bool dialog_interrupted();

// The glob patterns of a filter as the GTK dialog gets them: "log" -> "*.log".
std::vector<std::string> filter_patterns(const FileFilter& filter);

}  // namespace veltra
