// The address reaches the opener as one argument, untouched by any shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/shell/open_url.hpp"
#include "support/gui_harness.hpp"

namespace veltra::shell {
namespace {

namespace fs = std::filesystem;

// The opener script writes its argument count and each argument, each ended by a bar, to a
// temporary name and then renames it, so the file appears only when whole.
TEST(ShellOpenUrl, AddressArrivesAsOneUntouchedArgument) {
    test::TempDir dir;
    const fs::path opener = dir.path() / "opener";
    const fs::path out = dir.path() / "args";
    test::write_file(opener, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + out.string() + ".part'\nmv '" +
                                 out.string() + ".part' '" + out.string() + "'\n");
    ::chmod(opener.c_str(), 0755);

    // Command substitution, backticks, quotes and a glob: any shell reading the address would
    // change the recorded text or create pwned.
    const std::string url = "https://veltra.dev/download/?a=1&b=$(touch pwned);`id` 'x' \"y\" *";
    ASSERT_TRUE(open_url_with(opener.string(), url));
    // The test waits for the file rather than assuming the opener has finished when open_url_with
    // returns.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(out); }));
    EXPECT_EQ(test::read_file(out), "1|" + url + "|");
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST(ShellOpenUrl, MissingOpenerIsAFailure) {
    auto r = open_url_with("veltra-no-such-opener", "https://veltra.dev/");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("veltra-no-such-opener"), std::string::npos);
}

}  // namespace
}  // namespace veltra::shell
