// The key-value store's file: what it reads, what it refuses, how it writes and what it keeps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/shell/storage.hpp"
#include "platform/shell/store_writer.hpp"
#include "support/gui_harness.hpp"

namespace veltra::shell {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Each pair, with an empty key, an empty value, control characters, a NUL and non-ASCII text, must
// come back byte for byte through to_json and from_json.
TEST(ShellStore, TextsSurviveTheirJsonForm) {
    KeyValueStore store;
    // The length 24 keeps the whole controls literal, and the NUL is appended on its own because a
    // plain literal would end at it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"config", "(theme:Dark,name:\"a \\\"quoted\\\" \\\\ text\")"},
        {"controls", std::string("tab\tline\nreturn\rbell\x07nul", 24) + std::string(1, '\0') + "end"},
        {"unicode", "Grüße ✓ \xF0\x9F\x93\x9C \xEE\xB7\x9B"},
        {"", "empty key"},
        {"empty value", ""},
    };
    for (const auto& [k, v] : cases) store.set_string(k, v);
    auto back = KeyValueStore::from_json(store.to_json());
    ASSERT_TRUE(back) << store.to_json();
    for (const auto& [k, v] : cases) EXPECT_EQ(back->get_string(k), v) << k;
    // No pair is lost or added, so the entry count equals the number of cases.
    EXPECT_EQ(back->entries().size(), cases.size());
}

TEST(ShellStore, InvalidUtf8IsWrittenAsReplacementCharacters) {
    KeyValueStore store;
    store.set_string("k",
                     "a\xFF"
                     "b");
    auto back = KeyValueStore::from_json(store.to_json());
    ASSERT_TRUE(back);
    // The byte that is not UTF-8 comes back replaced, the same bytes to_valid_utf8 gives for this
    // input.
    EXPECT_EQ(back->get_string("k"),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(ShellStore, ReaderAcceptsOnlyAnObjectOfTexts) {
    EXPECT_TRUE(KeyValueStore::from_json("{}"));
    // A repeated key is accepted and the last value wins.
    auto dup = KeyValueStore::from_json(R"({"a":"1","a":"2"})");
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->get_string("a"), "2");
    // Refused: empty input, a top level that is not an object, values that are numbers, null or
    // objects, an unclosed object and trailing text.
    for (const char* bad : {"", "[]", "\"text\"", R"({"a":1})", R"({"a":null})", R"({"a":{"b":"c"}})",
                            "{\"a\":\"b\"", "{\"a\":\"b\"} trailing"}) {
        EXPECT_FALSE(KeyValueStore::from_json(bad)) << bad;
    }
}

TEST(ShellStore, SetGetRemove) {
    KeyValueStore store;
    EXPECT_EQ(store.get_string("a"), std::nullopt);
    store.set_string("a", "1");
    store.set_string("a", "2");
    EXPECT_EQ(store.get_string("a"), "2");
    store.remove("a");
    // Removing a key that was never set is a no-op.
    store.remove("never there");
    EXPECT_EQ(store.get_string("a"), std::nullopt);
}

TEST(ShellStore, MissingEmptyAndBlankFilesStartEmptyAndWritable) {
    TempDir dir;
    const fs::path file = dir.path() / "app_store.json";
    // The null content leaves the file missing, which holds only because it comes first in a fresh
    // folder; the later passes overwrite the same file.
    for (const char* content : {static_cast<const char*>(nullptr), "", " \n\t"}) {
        if (content) write_file(file, content);
        OpenedStore opened = open_store_file(file);
        EXPECT_TRUE(opened.store.entries().empty());
        EXPECT_TRUE(opened.writable);
        EXPECT_FALSE(opened.set_aside);
    }
    EXPECT_FALSE(fs::exists(file.string() + ".unreadable"));
}

// A file that does not parse is moved aside and the store starts empty but still writable, with
// nothing left at the original path.
TEST(ShellStore, UnreadableFilesAreSetAsideUnderFreshNames) {
    TempDir dir;
    const fs::path file = dir.path() / "app_store.json";
    write_file(file, "{\"config\": \"(the");
    OpenedStore first = open_store_file(file);
    EXPECT_TRUE(first.store.entries().empty());
    EXPECT_TRUE(first.writable);
    ASSERT_TRUE(first.set_aside);
    EXPECT_EQ(*first.set_aside, file.string() + ".unreadable");
    EXPECT_FALSE(fs::exists(file));

    // A second bad file must not replace the first copy.
    write_file(file, "[\"not an object\"]");
    // The first aside name is taken, so this copy gets the suffix -2 and the earlier copy keeps
    // its text.
    OpenedStore second = open_store_file(file);
    ASSERT_TRUE(second.set_aside);
    EXPECT_EQ(*second.set_aside, file.string() + ".unreadable-2");
    EXPECT_EQ(read_file(file.string() + ".unreadable"), "{\"config\": \"(the");
    EXPECT_EQ(read_file(file.string() + ".unreadable-2"), "[\"not an object\"]");
}

TEST(ShellStore, ReadableFileGivesItsEntries) {
    TempDir dir;
    const fs::path file = dir.path() / "app_store.json";
    write_file(file, R"j({"config":"(x:1)","window":"1,2,3,4"})j");
    OpenedStore opened = open_store_file(file);
    EXPECT_EQ(opened.store.get_string("window"), "1,2,3,4");
    EXPECT_FALSE(opened.set_aside);
}

TEST(ShellStore, AtomicWriteCreatesFoldersReplacesAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path file = dir.path() / "a" / "b" / "app_store.json";
    ASSERT_TRUE(write_file_atomically(file, "one"));
    ASSERT_TRUE(write_file_atomically(file, "two"));
    EXPECT_EQ(read_file(file), "two");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1)
        << "a temporary file was left";
    // Masking with perms::all drops any special bits, so only the owner's read and write may
    // remain.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A folder where the file should go: the write fails and says so.
    const fs::path blocked = dir.path() / "blocked";
    // A folder stands at the target path, so the replacing write must report failure.
    fs::create_directories(blocked / "app_store.json");
    auto r = write_file_atomically(blocked / "app_store.json", "x");
    EXPECT_FALSE(r);
}

// Two instances on one data folder save at the same moments: each save has a temporary file of
// its own, so none fails, and the store always holds one whole text.
TEST(ShellStore, TwoInstancesSavingAtOnceBothSucceed) {
    TempDir dir;
    const fs::path file = dir.path() / "app_store.json";
    auto instance = [&](char mark) {
        // The parent gets the child's pid and returns it at once; only the child runs the saves
        // and leaves through _exit, which skips the exit handlers it inherited.
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        int failed = 0;
        // Negating the result adds 1 per failed write and 0 per success.
        for (int i = 0; i < 300; ++i) failed += !write_file_atomically(file, std::string(4096, mark));
        ::_exit(failed == 0 ? 0 : 1);
    };
    const pid_t a = instance('a');
    const pid_t b = instance('b');
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a save of one instance failed";
    }
    const std::string text = read_file(file);
    // One writer's whole 4096 bytes, never a mix of the two.
    EXPECT_TRUE(text == std::string(4096, 'a') || text == std::string(4096, 'b'));
    // A single entry left means neither process left a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(ShellStore, WriterPutsTheNewestTextOnDiskByFlush) {
    TempDir dir;
    const fs::path file = dir.path() / "data" / "app_store.json";
    {
        StoreWriter writer(file);
        // Only the newest of the fifty, text 49, is checked, not that each one reached the disk.
        for (int i = 0; i < 50; ++i) writer.submit("text " + std::to_string(i));
        writer.flush();
        EXPECT_EQ(read_file(file), "text 49");
        writer.submit("last");
    }  // the destructor writes what is pending
    EXPECT_EQ(read_file(file), "last");
}

}  // namespace
}  // namespace veltra::shell
