// Loading the settings from the store: the fresh record, the colour migration, and keeping a text
// that cannot be read.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pipeline/config.hpp"

namespace veltra {
namespace {

// A SettingsStore kept in a map so tests can seed texts and inspect them after a load; writes
// counts set_string calls, letting a test prove a load stored nothing.
class MemoryStore : public SettingsStore {
  public:
    // std::less<> lets find take the string_view key without building a std::string.
    std::map<std::string, std::string, std::less<>> values;
    int writes = 0;

    std::optional<std::string> get_string(std::string_view key) const override {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void set_string(std::string_view key, std::string value) override {
        // insert_or_assign replaces any earlier text under the same key.
        ++writes;
        values.insert_or_assign(std::string(key), std::move(value));
    }
};

const std::string kErrorsId = "11111111-2222-4333-8444-555555555555";

// A stored record of an older format, as a user might have it.
std::string old_record(const std::string& version_field, const std::string& name = "Errors") {
    // version_field goes directly before saved_searches, so it is empty or ends with a comma; name
    // replaces only the first search's name. The second search, Mine, and the Dark theme are
    // fixed.
    return "(" + version_field + "saved_searches:[(id:\"" + kErrorsId + "\",name:\"" + name +
           "\",query:\"boom\",color:((1,2,3,4)),icon:'!',default:false),(id:\"66666666-7777-4888-8999-"
           "000000000000\","
           "name:\"Mine\",query:\"x\",color:((9,9,9,9)),icon:'x',default:true)],theme:Dark)";
}

// Checks the marks of AppConfig::fresh(): version 1, searches Errors then Warnings, Light theme,
// no optional fields set.
void expect_fresh(const AppConfig& c) {
    EXPECT_EQ(c.version, 1);
    ASSERT_EQ(c.saved_searches.size(), 2u);
    EXPECT_EQ(c.saved_searches[0].name, "Errors");
    EXPECT_EQ(c.saved_searches[1].name, "Warnings");
    EXPECT_EQ(c.theme, VeltraTheme::Light);
    EXPECT_FALSE(c.context || c.suppress_version_check || c.custom_column_config);
}

// A null store and a store without a config key both give the fresh record, with no write.
TEST(ConfigLoad, WithoutStoreOrStoredTextGivesTheFreshRecord) {
    expect_fresh(load_config(nullptr));
    MemoryStore store;
    store.values["other"] = "x";
    expect_fresh(load_config(&store));
    EXPECT_EQ(store.writes, 0);
}

// Garbage, a repeated, missing or lower-case theme, and an uncompilable query are each refused,
// and each refused text replaces the older config.unreadable copy.
TEST(ConfigLoad, UnreadableTextIsKeptAsideAndTheFreshRecordUsed) {
    const char* bad[] = {
        "garbage", "(saved_searches:[],theme:Light,theme:Dark)", "(saved_searches:[])",
        "(saved_searches:[],theme:light)",
        "(saved_searches:[(id:\"11111111-2222-4333-8444-555555555555\",name:\"n\",query:\"(\","
        "color:((1,2,3,4)),icon:'x',default:true)],theme:Light)"};
    for (const char* text : bad) {
        MemoryStore store;
        store.values["config"] = text;
        store.values["config.unreadable"] = "an older unreadable text";
        expect_fresh(load_config(&store));
        EXPECT_EQ(store.values["config.unreadable"], text);
        // The stored text itself stays until the next save replaces it.
        EXPECT_EQ(store.values["config"], text);
    }
}

// Version 1 needs no migration, so the store sees no write and the old config.unreadable copy
// stays.
TEST(ConfigLoad, ReadableTextLeavesTheStoreAlone) {
    MemoryStore store;
    store.values["config"] = old_record("version:Some(1),");
    store.values["config.unreadable"] = "kept";
    const auto c = load_config(&store);
    EXPECT_EQ(c.theme, VeltraTheme::Dark);
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(store.values["config.unreadable"], "kept");
}

// Versions absent, None, 0 and 2 recolour a first search named exactly Errors to (233,64,64,255),
// and -1 recolours Warnings to (255,136,68,255); version 1, or a name off by case or a space,
// keeps (1,2,3,4).
TEST(ConfigLoad, MigratesTheColoursOfOtherVersions) {
    struct Case {
        std::string version_field;
        std::string name;
        Color32 expected;
    } cases[] = {
        {"", "Errors", Color32::rgba(233, 64, 64, 255)},
        {"version:None,", "Errors", Color32::rgba(233, 64, 64, 255)},
        {"version:Some(0),", "Errors", Color32::rgba(233, 64, 64, 255)},
        {"version:Some(2),", "Errors", Color32::rgba(233, 64, 64, 255)},
        {"version:Some(-1),", "Warnings", Color32::rgba(255, 136, 68, 255)},
        {"", "errors", Color32::rgba(1, 2, 3, 4)},   // names match case-sensitively
        {"", "Errors ", Color32::rgba(1, 2, 3, 4)},  // and as whole texts
        {"version:Some(1),", "Errors", Color32::rgba(1, 2, 3, 4)},
    };
    for (const auto& [version_field, name, expected] : cases) {
        SCOPED_TRACE(version_field + name);
        MemoryStore store;
        store.values["config"] = old_record(version_field, name);
        const auto c = load_config(&store);
        // The loaded record is at version 1 whatever the text said.
        EXPECT_EQ(c.version, 1);
        // The user's "Warnings" was removed; migration does not bring it back, nor reorder.
        ASSERT_EQ(c.saved_searches.size(), 2u);
        const auto& s = c.saved_searches[0];
        EXPECT_EQ(s.name, name);
        EXPECT_EQ(s.color, expected);
        // Only the colour changes; id, query, icon and default keep their stored values.
        EXPECT_EQ(s.id.to_string(), kErrorsId);
        EXPECT_EQ(s.query.pattern(), "boom");
        EXPECT_EQ(s.icon, U'!');
        EXPECT_FALSE(s.default_);
        EXPECT_EQ(c.saved_searches[1].name, "Mine");
        EXPECT_EQ(c.saved_searches[1].color, Color32::rgba(9, 9, 9, 9));
        EXPECT_EQ(c.theme, VeltraTheme::Dark);
        // The migrated record reaches the store only with the next save.
        EXPECT_EQ(store.writes, 0);
    }
}

// migrate_config returns whether it changed anything: false at version 1, true once the version is
// cleared, which it then sets to 1.
TEST(ConfigLoad, MigrationRunsOnlyForOtherVersions) {
    AppConfig c = AppConfig::fresh();
    EXPECT_FALSE(migrate_config(c));
    c.version.reset();
    EXPECT_TRUE(migrate_config(c));
    EXPECT_EQ(c.version, 1);
}

TEST(ConfigLoad, SaveReplacesTheStoredTextAndLoadsBack) {
    MemoryStore store;
    store.values["config"] = "old";
    AppConfig c = AppConfig::fresh();
    c.context = "prod";
    // save_config stores exactly write_config's text under config, replacing the old one.
    save_config(c, store);
    EXPECT_EQ(store.values["config"], write_config(c));
    const auto back = load_config(&store);
    EXPECT_EQ(back.context, "prod");
    EXPECT_EQ(back.saved_searches[0].id, c.saved_searches[0].id);
}

// Several read guards may live at once; is_borrowed turns false once all of them leave scope, and
// a borrow_mut guard writes through.
TEST(SharedCell, AllowsManyReadersOrOneWriter) {
    auto cell = make_shared_config(AppConfig::fresh());
    {
        auto a = cell->borrow();
        auto b = cell->borrow();
        EXPECT_EQ(a->theme, VeltraTheme::Light);
        EXPECT_TRUE(cell->is_borrowed());
    }
    EXPECT_FALSE(cell->is_borrowed());
    cell->borrow_mut()->theme = VeltraTheme::Dark;
    EXPECT_EQ(cell->borrow()->theme, VeltraTheme::Dark);
}

TEST(SharedCellDeathTest, OverlappingWriterStopsTheProgram) {
    // The threadsafe style runs each death test in a fresh copy of the test binary instead of a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto cell = make_shared_config(AppConfig::fresh());
    // The two orders abort with different messages, so the message names which guard was already
    // out.
    EXPECT_DEATH(
        {
            auto r = cell->borrow();
            auto w = cell->borrow_mut();
        },
        "already borrowed");
    EXPECT_DEATH(
        {
            auto w = cell->borrow_mut();
            auto r = cell->borrow();
        },
        "already borrowed for writing");
}

}  // namespace
}  // namespace veltra
