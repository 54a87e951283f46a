// Built-in saved searches, the default and hidden columns, and the column types they are made of.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pipeline/config.hpp"
#include "pipeline/constants.hpp"
#include "views/extract_custom_columns.hpp"

namespace veltra {
namespace {

// Each call builds both searches again with the same content but new ids. The ids are not nil and
// differ within a call and between calls. Only Errors is the default.
TEST(DefaultSavedSearches, AreErrorsAndWarningsWithFreshIds) {
    const auto a = default_saved_searches();
    const auto b = default_saved_searches();
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0].name, "Errors");
    // The length checks pin every character of the raw pattern, including the inline flag groups.
    EXPECT_EQ(a[0].query.pattern(), R"(.*\s((?i)error|fatal|failed(?-i))\s.*)");
    EXPECT_EQ(a[0].query.pattern().size(), 37u);
    EXPECT_EQ(a[0].color, Color32::rgba(233, 64, 64, 255));
    EXPECT_TRUE(a[0].default_);
    EXPECT_EQ(a[1].name, "Warnings");
    EXPECT_EQ(a[1].query.pattern(), R"(.*\s((?i)warn(?-i))\s.*)");
    EXPECT_EQ(a[1].query.pattern().size(), 23u);
    EXPECT_EQ(a[1].color, Color32::rgba(255, 136, 68, 255));
    EXPECT_FALSE(a[1].default_);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a[i].icon, U'\u23FA');
        EXPECT_FALSE(a[i].editing);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].query.pattern(), b[i].query.pattern());
        EXPECT_EQ(a[i].color, b[i].color);
        EXPECT_EQ(a[i].icon, b[i].icon);
        EXPECT_NE(a[i].id, b[i].id);
        EXPECT_FALSE(a[i].id.is_nil());
    }
    EXPECT_NE(a[0].id, a[1].id);
}

// Each pattern needs white space on both sides of the word, so a word at the start or end of the
// line, one followed by ":" or ",", or a plural does not match. (?i) drops case only for the word:
// "ERROR" and "Failed" match. "WARNING" fails because "ING" follows "warn" where white space is
// needed.
TEST(DefaultSavedSearches, PatternsFindWholeWordsBetweenWhiteSpace) {
    const auto searches = default_saved_searches();
    const auto& errors = searches[0].query;
    const auto& warnings = searches[1].query;
    struct Case {
        const Regex& re;
        const char* text;
        bool matches;
    } cases[] = {
        {errors, "2024 ERROR disk full", true}, {errors, "job Failed again", true},
        {errors, "a fatal thing", true},        {errors, "tab\terror\tseparated", true},
        {errors, "error at the start", false},  {errors, "ends with error", false},
        {errors, "an error: colon", false},     {errors, "only errors here", false},
        {errors, "no problem", false},          {warnings, "level WARN here", true},
        {warnings, "level warn here", true},    {warnings, "level WARNING here", false},
        {warnings, "warn at the start", false}, {warnings, "a warn, comma", false},
    };
    for (const auto& [re, text, matches] : cases) EXPECT_EQ(re.is_match(text), matches) << text;
}

// Timestamp, Pod and Container are hidden at first. Pod and Container are custom columns whose key
// is their own name. Only Content takes the remaining width; the others are automatic with the
// minimum shown.
TEST(DefaultColumns, KubernetesTabHasSevenColumns) {
    const auto cols = default_columns(true);
    const std::vector<ColumnDef> expected = {
        {"Actions", LogColumn::actions(), ColumnWidth::automatic(45.0f), true, false},
        {"Line", LogColumn::line(), ColumnWidth::automatic(20.0f), true, false},
        {"Matches", LogColumn::matches(), ColumnWidth::automatic(50.0f), true, false},
        {"Timestamp", LogColumn::timestamp(), ColumnWidth::automatic(80.0f), false, false},
        {"Pod", LogColumn::custom("Pod"), ColumnWidth::automatic(50.0f), false, false},
        {"Container", LogColumn::custom("Container"), ColumnWidth::automatic(50.0f), false, false},
        {"Content", LogColumn::content(), ColumnWidth::remainder(), true, false},
    };
    EXPECT_EQ(cols, expected);
}

TEST(DefaultColumns, FileTabHasFourVisibleColumns) {
    const std::vector<ColumnDef> expected = {ColumnDef::actions(true), ColumnDef::line(true),
                                             ColumnDef::matches(true), ColumnDef::content(true)};
    EXPECT_EQ(default_columns(false), expected);
    // The last column is the one that fills the rest of the row.
    EXPECT_EQ(expected[3].width.kind, ColumnWidth::Kind::Remainder);
}

// The list is built anew on each call, so changing or shortening one copy does not reach the next.
TEST(DefaultColumns, EachCallGivesANewList) {
    auto first = default_columns(true);
    first[0].visible = false;
    first.pop_back();
    const auto second = default_columns(true);
    ASSERT_EQ(second.size(), 7u);
    EXPECT_TRUE(second[0].visible);
}

// Membership compares kind as well as key, so a custom column named "Actions" is not the built-in
// actions column.
TEST(HiddenColumns, HoldActionsOnly) {
    const auto hidden = hidden_columns();
    EXPECT_EQ(hidden.size(), 1u);
    EXPECT_TRUE(hidden.contains(LogColumn::actions()));
    EXPECT_FALSE(hidden.contains(LogColumn::custom("Actions")));
    EXPECT_FALSE(hidden.contains(LogColumn::content()));
}

// Equality and hash follow both kind and key: custom("") differs from line, and seven distinct
// columns give seven set entries. kind_name gives the kind alone and ignores the key.
TEST(LogColumnType, EqualityAndHashFollowKindAndKey) {
    EXPECT_EQ(LogColumn::custom("Pod"), LogColumn::custom("Pod"));
    EXPECT_NE(LogColumn::custom("Pod"), LogColumn::custom("Container"));
    EXPECT_NE(LogColumn::custom(""), LogColumn::line());
    EXPECT_EQ(std::hash<LogColumn>{}(LogColumn::custom("Pod")),
              std::hash<LogColumn>{}(LogColumn::custom("Pod")));
    const std::vector<LogColumn> all = {LogColumn::line(),     LogColumn::matches(), LogColumn::timestamp(),
                                        LogColumn::actions(),  LogColumn::content(), LogColumn::custom("a"),
                                        LogColumn::custom("b")};
    std::unordered_set<LogColumn> set(all.begin(), all.end());
    EXPECT_EQ(set.size(), all.size());
    EXPECT_EQ(LogColumn::custom("x").kind_name(), "Custom");
    EXPECT_EQ(LogColumn::timestamp().kind_name(), "Timestamp");
}

// Follows default_columns in order, type and visibility for both tab kinds. is_default is false
// and sample is empty. Ids are unique within a list and new on each call.
TEST(InitColumnData, FollowsTheDefaultColumnsWithNewIds) {
    struct Case {
        bool is_k8s;
        std::vector<std::string> names;
    } cases[] = {{false, {"Actions", "Line", "Matches", "Content"}},
                 {true, {"Actions", "Line", "Matches", "Timestamp", "Pod", "Container", "Content"}}};
    for (const auto& [is_k8s, names] : cases) {
        const auto data = init_column_data(is_k8s);
        const auto cols = default_columns(is_k8s);
        ASSERT_EQ(data.size(), names.size());
        std::set<Uuid> ids;
        for (std::size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(data[i].name, names[i]);
            EXPECT_EQ(data[i].ty, cols[i].column);
            EXPECT_EQ(data[i].visible, cols[i].visible);
            EXPECT_FALSE(data[i].is_default);
            EXPECT_TRUE(data[i].sample.empty());
            ids.insert(data[i].id);
        }
        EXPECT_EQ(ids.size(), data.size());
        EXPECT_NE(init_column_data(is_k8s)[0].id, data[0].id);
    }
    EXPECT_EQ(init_column_data(true)[4].ty, LogColumn::custom("Pod"));
}

// The entry is written with exactly four fields, in this order: ty as Custom("Pod"), visible,
// is_default and name. Neither id nor sample appears in it.
TEST(InitColumnData, PodColumnIsStoredExactly) {
    AppConfig c;
    CustomColumnConfig set{"s", "", {init_column_data(true)[4]}};
    c.custom_column_config = std::map<std::string, CustomColumnConfig>{{"k", set}};
    EXPECT_NE(write_config(c).find(
                  "column_data:[(ty:Custom(\"Pod\"),visible:false,is_default:false,name:\"Pod\")]"),
              std::string::npos);
}

}  // namespace
}  // namespace veltra
