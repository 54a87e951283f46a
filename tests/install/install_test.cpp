// `cmake --install` as a packager runs it: into an empty prefix, then the installed tree is read as
// a desktop reads it (the menu entry, the program it starts, the icon it names).
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "support/gui_harness.hpp"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The [Desktop Entry] group's keys.
std::map<std::string, std::string> desktop_entry(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line, group;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            group = line;
            continue;
        }
        const auto eq = line.find('=');
        if (group == "[Desktop Entry]" && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

bool on_path(const std::string& program) {
    return run_command({"sh", "-c", "command -v " + program}, {}, 10s).status == 0;
}

TEST(Install, PutsTheProgramItsMenuEntryAndItsIconUnderThePrefix) {
    // A build without the program (VELTRA_BUILD_GUI off) installs nothing of it.
    if (!fs::exists(veltra_binary())) GTEST_SKIP() << "the program is not built here";
    TempDir prefix;
    const auto installed =
        run_command({"cmake", "--install", VELTRA_BINARY_DIR, "--prefix", prefix.path().string()}, {}, 60s);
    ASSERT_EQ(installed.status, 0) << installed.output;

    const fs::path bin = prefix.path() / "bin" / "veltra";
    ASSERT_TRUE(fs::is_regular_file(bin)) << installed.output;
    EXPECT_EQ(::access(bin.c_str(), X_OK), 0);

    const fs::path entry_file = prefix.path() / "share" / "applications" / "veltra.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry_file)) << installed.output;
    auto entry = desktop_entry(read_file(entry_file));
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "Veltra");
    EXPECT_EQ(entry["Terminal"], "false");
    // The command line takes one log file to open: %f hands over one local file.
    EXPECT_EQ(entry["Exec"], "veltra %f");
    ASSERT_EQ(entry["Icon"], "veltra");

    // Icon=veltra is looked up in the hicolor theme: the window's own icon, at its real size.
    const fs::path icon = prefix.path() / "share" / "icons" / "hicolor" / "128x128" / "apps" / "veltra.png";
    ASSERT_TRUE(fs::is_regular_file(icon)) << installed.output;
    EXPECT_EQ(read_file(icon), read_file(fs::path(VELTRA_SOURCE_DIR) / "assets" / "icon.png"));
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info(icon.c_str(), &w, &h, &n));
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);

    if (!on_path("desktop-file-validate")) {
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup installs it)";
    }
    const auto valid = run_command({"desktop-file-validate", entry_file.string()}, {}, 10s);
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output.find("error"), std::string::npos) << valid.output;
}

}  // namespace
}  // namespace veltra::test
