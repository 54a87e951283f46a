/*
 * Tests the text helpers: repair and validation of UTF-8, random version-4 UUIDs with their text
 * form, and compiled regexes that take angle and P-style named groups and report compile errors as
 * values that quote the pattern as written.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/text/regex.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/uuid.hpp"

using namespace veltra;

TEST(Utf8, ReplacesEachInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated three-byte sequence: one mark
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate half is not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
        // A string is valid exactly when repair leaves it unchanged, so each case checks the
        // validator against the repair.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Uuid, V4TextFormRoundTrips) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        Uuid u = Uuid::new_v4();
        std::string s = u.to_string();
        ASSERT_EQ(s.size(), 36u);
        // In the 36-character hyphenated form, index 14 is the version digit and index 19 the
        // variant digit, which for these UUIDs is 8, 9, a or b.
        EXPECT_EQ(s[14], '4');
        EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
        EXPECT_EQ(Uuid::parse(s), u);
        // insert reports false for a value already present, so any repeat among the 100 draws
        // fails here.
        EXPECT_TRUE(seen.insert(u).second);
    }
    EXPECT_FALSE(Uuid::parse("not-a-uuid").has_value());
    EXPECT_TRUE(Uuid().is_nil());
}

TEST(Regex, AngleNamedGroupsAreRewritten) {
    auto r = Regex::compile(R"((?<level>INFO|WARN)\s(?P<msg>.*))");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(r->named_groups().size(), 2u);
    EXPECT_EQ(r->named_groups()[0].second, "level");
    EXPECT_EQ(r->named_groups()[1].second, "msg");
    auto caps = r->captures("x WARN disk full");
    ASSERT_TRUE(caps.has_value());
    EXPECT_EQ(*(*caps)[1], "WARN");
    EXPECT_EQ(*(*caps)[2], "disk full");
    // The rewrite leaves an escaped parenthesis and text inside a bracket class alone, so this
    // pattern comes back unchanged.
    EXPECT_EQ(rewrite_named_groups(R"(\(?<x>[(?<y>])"), R"(\(?<x>[(?<y>])");
}

TEST(Regex, CompileErrorIsAValue) {
    auto r = Regex::compile("(unclosed");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("missing )"), std::string::npos) << r.error().message;
}

// The error quotes the pattern as it was written: the group-syntax rewrite never shows.
TEST(Regex, CompileErrorQuotesThePatternAsWritten) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"([a-", "missing ]: [a-"},
        {"(?<na-me>x)", "invalid named capture group: (?<na-me>"},
        {"(?P<na-me>x)", "invalid named capture group: (?P<na-me>"},
        {"(?<a>x)(?<b", "invalid named capture group: (?<b"},
        {"(?P<b>x)(?<b", "invalid named capture group: (?<b"},
        {"(?<a>[(?<b>])+(?<c>x", "missing ): (?<a>[(?<b>])+(?<c>x"},
    };
    for (const auto& [pattern, message] : cases) {
        auto r = Regex::compile(pattern);
        ASSERT_FALSE(r.has_value()) << pattern;
        EXPECT_EQ(r.error().message, message) << pattern;
    }
}

TEST(Regex, OptionalGroupThatDidNotTakePart) {
    auto r = Regex::compile("a(?P<opt>b)?c");
    ASSERT_TRUE(r);
    auto caps = r->captures("ac");
    ASSERT_TRUE(caps);
    // A group that took no part yields an empty optional, not an empty string.
    EXPECT_FALSE((*caps)[1].has_value());
}
