// A corrupted settings store at start-up, from the file on disk through the application root to
// the next save and the run after it: the program starts with the fresh settings, the user's
// unreadable data is kept where no save can destroy it, and the store is readable again after
// the next save.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/app_test_util.hpp"
#include "pipeline/config.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/storage.hpp"
#include "platform/shell/store_writer.hpp"
#include "support/gui_harness.hpp"
#include "views/ostrel.hpp"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Corruption {
    const char* name;
    std::string content;  // empty: the store's name is a folder
    bool file_set_aside;  // else the store is readable and only its "config" text is not
};

const std::string kDarkRecord =
    "(version:Some(1),saved_searches:[],context:None,suppress_version_check:None,theme:Dark,"
    "custom_column_config:None)";

std::vector<Corruption> corruptions() {
    return {
        {"binary garbage", std::string("\x00\xff\xfe{\"config\"\x00\x01 \x80\x81", 14), true},
        {"invalid UTF-8 inside a text", "{\"config\":\"(theme:\xff\xfe)\"}", true},
        {"a value that is not a text", "{\"config\":5,\"window\":\"10,20,800,600\"}", true},
        {"a folder in place of the file", "", true},
        {"settings cut off mid-record", "{\"config\":\"" + kDarkRecord.substr(0, 60) + "\"}", false},
        {"settings with a broken pattern",
         "{\"config\":\"(version:Some(1),saved_searches:[(id:\\\"11111111-2222-4333-8444-555555555555\\\","
         "name:\\\"n\\\",query:\\\"(\\\",color:((1,2,3,4)),icon:'x',default:true)],theme:Dark)\"}",
         false},
    };
}

class FaultsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        keep_version_check_local();
        setenv("KUBECONFIG", (dir_.path() / "no-kubeconfig").c_str(), 1);
        theme(gui_, VeltraTheme::Light);
    }

    // One run of the program's root on the store: start-up, a few frames, the save at exit.
    AppConfig run(shell::Storage& storage) {
        shell::CreationContext cc{gui_.context(), &storage};
        auto app = Ostrel::create(cc, {});
        app->frame_pause = 0ms;
        for (int i = 0; i < 3; ++i) {
            gui_.frame([&] {
                shell::Frame f;
                app->update(*gui_.context(), f);
            });
        }
        AppConfig seen = *app->app_ctx.config->borrow();
        app->save(storage);
        return seen;
    }

    TempDir dir_;
    HeadlessImGui gui_{ImVec2(1600, 800)};
    LogCapture log_;
};

}  // namespace

TEST_F(FaultsStore, CorruptedStoreStartsFreshKeepsTheUserDataAndIsWholeAfterTheNextSave) {
    for (const auto& c : corruptions()) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_.path() / c.name / std::string(shell::kStoreFileName);
        fs::create_directories(c.content.empty() ? file : file.parent_path());
        if (!c.content.empty()) std::ofstream(file, std::ios::binary) << c.content;
        log_.take();

        shell::OpenedStore opened = shell::open_store_file(file);
        ASSERT_TRUE(opened.writable);
        EXPECT_EQ(opened.set_aside.has_value(), c.file_set_aside);
        const AppConfig seen = run(opened.store);
        EXPECT_EQ(seen.theme, VeltraTheme::Light);
        ASSERT_EQ(seen.saved_searches.size(), 2u);
        EXPECT_EQ(seen.saved_searches[0].name, "Errors");
        EXPECT_EQ(seen.version, 1);
        {
            shell::StoreWriter writer(file);
            writer.submit(opened.store.to_json());
            writer.flush();
        }

        // The user's data is where the save cannot reach it, byte for byte.
        if (c.file_set_aside) {
            const std::string records = log_.take();
            EXPECT_NE(records.find("WARN [veltra::shell]"), std::string::npos) << records;
            if (!c.content.empty())
                EXPECT_EQ(read_all(*opened.set_aside), c.content);
            else
                EXPECT_TRUE(fs::is_directory(*opened.set_aside));
        }

        // The next run finds a readable store with the settings of this run.
        shell::OpenedStore next = shell::open_store_file(file);
        EXPECT_FALSE(next.set_aside);
        const auto text = next.store.get_string("config");
        ASSERT_TRUE(text);
        auto stored = read_config(*text);
        ASSERT_TRUE(stored) << stored.error().full();
        EXPECT_EQ(stored->saved_searches.size(), 2u);
        if (!c.file_set_aside) {
            const std::string original = *shell::KeyValueStore::from_json(c.content)->get_string("config");
            EXPECT_EQ(next.store.get_string("config.unreadable"), original);
        }
        const AppConfig again = run(next.store);
        EXPECT_EQ(again.saved_searches.size(), 2u);
    }
}

}  // namespace veltra::test
