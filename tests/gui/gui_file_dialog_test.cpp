// The GTK file dialogs as a person uses them: typing a path, confirming or refusing to replace a
// file, cancelling. The dialog runs modally on this thread; a helper thread plays the person.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/dialog/file_dialog.hpp"
#include "support/gui_harness.hpp"
#include "support/xvfb_suite.hpp"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GuiFileDialog : public XvfbSuite<1280, 800> {
  protected:
    static void SetUpTestSuite() {
        XvfbSuite::SetUpTestSuite();
        if (*x_) ::setenv("DISPLAY", (*x_)->display().c_str(), 1);
        // GTK keeps recent files and chooser settings: in a home of the test's own, in memory.
        home_ = new TempDir;
        ::setenv("HOME", home_->path().c_str(), 1);
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    static void TearDownTestSuite() {
        XvfbSuite::TearDownTestSuite();
        delete home_;
        home_ = nullptr;
    }

    // The first visible window of this process, if any (the dialog, or the question it asks).
    static std::optional<std::string> dialog_window() {
        auto ids = visible_windows(**x_, ::getpid());
        if (ids.empty()) return std::nullopt;
        return ids.front();
    }

    // The person: waits for a dialog window of this process, puts the keyboard on it, then
    // sends each step (xdotool arguments) with a pause for the dialog to react. A busy machine can
    // lose a key (a Return that meets the path's completion popup, say): like a person, the last
    // step is given again while a dialog is still open. The dialog runs modally on the test's
    // thread, so one that never closes ends the test here instead of blocking it.
    static std::jthread person(std::vector<std::vector<std::string>> steps) {
        return std::jthread([steps = std::move(steps)] {
            const Xvfb& x = **x_;
            std::optional<std::string> win;
            if (!eventually([&] { return (win = dialog_window()).has_value(); }, 15s)) {
                std::fprintf(stderr, "no dialog window appeared\n");
                std::abort();
            }
            run_command({"xdotool", "windowfocus", "--sync", *win}, x.env());
            auto send = [&](const std::vector<std::string>& step) {
                std::this_thread::sleep_for(400ms);  // a person's pace: the dialog redraws between keys
                std::vector<std::string> argv{"xdotool"};
                argv.insert(argv.end(), step.begin(), step.end());
                run_command(argv, x.env());
            };
            for (const auto& step : steps) send(step);
            for (int again = 0; again < 3; ++again) {
                if (eventually([] { return !dialog_window(); }, 4s)) return;
                if (auto open = dialog_window())
                    run_command({"xdotool", "windowfocus", "--sync", *open}, x.env());
                send(steps.back());
            }
            if (eventually([] { return !dialog_window(); }, 10s)) return;
            std::fprintf(stderr, "the dialog stayed open\n");
            std::abort();
        });
    }

    static SaveDialogOptions logfile_options() {
        SaveDialogOptions o;
        o.filter = FileFilter{"Logfile", {"log"}};
        return o;
    }

    static TempDir* home_;
};
TempDir* GuiFileDialog::home_ = nullptr;

TEST_F(GuiFileDialog, SaveDialogGivesTheTypedPath) {
    TempDir dir;
    const fs::path target = dir.path() / "rows.log";
    auto p = person({{"type", "--delay", "20", target.string()}, {"key", "Return"}});
    auto got = make_gtk_file_dialog()->save_file(logfile_options());
    EXPECT_FALSE(dialog_window()) << "the dialog is still on the screen";
    EXPECT_EQ(got, target);
    EXPECT_FALSE(fs::exists(target));  // the dialog only names the file
}

TEST_F(GuiFileDialog, ExistingFileIsReplacedOnlyAfterConfirmation) {
    TempDir dir;
    const fs::path target = dir.path() / "old.log";
    write_file(target, "keep me");
    // Return on the name asks first; Return on the question replaces.
    auto p = person({{"type", "--delay", "20", target.string()}, {"key", "Return"}, {"key", "Return"}});
    EXPECT_EQ(make_gtk_file_dialog()->save_file(logfile_options()), target);
    EXPECT_FALSE(dialog_window()) << "the dialog or its question is still on the screen";
    EXPECT_EQ(read_file(target), "keep me");
}

TEST_F(GuiFileDialog, RefusingToReplaceAndCancellingGivesNothing) {
    TempDir dir;
    const fs::path target = dir.path() / "old.log";
    write_file(target, "keep me");
    // Had the dialog not asked, the first Return would already have given the path.
    auto p = person({{"type", "--delay", "20", target.string()},
                     {"key", "Return"},
                     {"key", "Escape"},
                     {"key", "Escape"}});
    EXPECT_EQ(make_gtk_file_dialog()->save_file(logfile_options()), std::nullopt);
    EXPECT_FALSE(dialog_window()) << "the dialog or its question is still on the screen";
}

TEST_F(GuiFileDialog, OpenDialogGivesTheTypedExistingFile) {
    TempDir dir;
    const fs::path target = dir.path() / "app.log";
    write_file(target, "line\n");
    auto p = person({{"key", "ctrl+l"}, {"type", "--delay", "20", target.string()}, {"key", "Return"}});
    EXPECT_EQ(make_gtk_file_dialog()->pick_file(), target);
    EXPECT_FALSE(dialog_window()) << "the dialog is still on the screen";
}

}  // namespace
}  // namespace veltra::test
