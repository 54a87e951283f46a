// Views reach the dialogs through one replaceable seam.
#include <gtest/gtest.h>

#include "platform/dialog/file_dialog.hpp"

namespace veltra {
namespace {

// A dialog with no window: pick_file returns a fixed path, and save_file keeps the options it was
// given in last and returns no path.
class ScriptedDialog final : public FileDialog {
  public:
    std::optional<std::filesystem::path> pick_file() override { return "/tmp/picked.log"; }
    std::optional<std::filesystem::path> save_file(const SaveDialogOptions& o) override {
        last = o;
        return std::nullopt;
    }
    SaveDialogOptions last;
};

TEST(FileDialog, TestsReplaceTheNativeDialog) {
    auto* scripted = new ScriptedDialog;
    // The previous dialog is handed back here and restored at the end, so later tests get it back.
    auto previous = replace_file_dialog(std::unique_ptr<FileDialog>(scripted));
    EXPECT_EQ(file_dialog().pick_file(), std::filesystem::path("/tmp/picked.log"));
    SaveDialogOptions opts;
    opts.filter = FileFilter{"Logfile", {"log"}};
    EXPECT_EQ(file_dialog().save_file(opts), std::nullopt);
    // Only the filter was set, so this title and this overwrite confirmation are the options'
    // defaults.
    EXPECT_EQ(scripted->last.title, "Save File");
    EXPECT_TRUE(scripted->last.confirm_overwrite);
    replace_file_dialog(std::move(previous));
}

TEST(FileDialog, FilterPatterns) {
    EXPECT_EQ(filter_patterns({"Logfile", {"log"}}), (std::vector<std::string>{"*.log"}));
    EXPECT_EQ(filter_patterns({"Text", {"txt", "out"}}), (std::vector<std::string>{"*.txt", "*.out"}));
}

}  // namespace
}  // namespace veltra
