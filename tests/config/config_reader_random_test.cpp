// The settings reader on many seeded random inputs: random bytes, random token soups, and valid
// texts with random damage. Every input must end in a record or an error; a record that was read
// writes a text that reads back to the same text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pipeline/config.hpp"

namespace veltra {
namespace {

// Fragments of the notation: brackets and punctuation, partial escapes, keywords, type and field
// names, numbers at and beyond the accepted ranges, a quoted id, quoted texts and icons, and stray
// or cut-off UTF-8 bytes.
const char* const kTokens[] = {
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    ",",
    ":",
    " ",
    "\n",
    "\"",
    "'",
    "\\",
    "\\u{",
    "}",
    "Some(",
    "None",
    "true",
    "false",
    "Light",
    "Dark",
    "AppConfig",
    "SavedSearch",
    "CustomColumnConfig",
    "CustomColumnData",
    "Custom(",
    "Line",
    "Matches",
    "Timestamp",
    "Actions",
    "Content",
    "version",
    "saved_searches",
    "context",
    "suppress_version_check",
    "theme",
    "custom_column_config",
    "id",
    "name",
    "query",
    "color",
    "icon",
    "default",
    "ty",
    "visible",
    "is_default",
    "regex",
    "column_data",
    "0",
    "1",
    "255",
    "256",
    "-1",
    "+7",
    "0x",
    "0o",
    "0b",
    "_",
    "1.5e3",
    "2147483648",
    "\"0f8e5b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b\"",
    "\"a\\\"b\"",
    "'x'",
    "'\\''",
    "((1,2,3,4))",
    "\"(\"",
    "é",
    "\xff",
    "\xc3",
    "\xf0\x9f\x98",
    std::string_view("\0", 1).data(),
};

// Starts from the fresh record and flips a coin for each optional part, including a context that
// needs escapes and an icon that must be escaped; writing it gives a text the reader should take.
std::string valid_text(std::mt19937_64& rng) {
    AppConfig c = AppConfig::fresh();
    std::uniform_int_distribution<int> coin(0, 1);
    if (coin(rng)) c.context = "ctx \"quoted\" \\ back\ttab\nline é";
    if (coin(rng)) c.suppress_version_check = std::set<std::string>{"1.0.0", "2'0"};
    if (coin(rng)) c.theme = VeltraTheme::Dark;
    if (coin(rng)) c.version.reset();
    if (coin(rng)) {
        c.custom_column_config.emplace();
        CustomColumnData d{Uuid::new_v4(), LogColumn::custom("Pod"), false, true, "Pod", ""};
        CustomColumnData e{Uuid::new_v4(), LogColumn::content(), true, false, "Content", ""};
        (*c.custom_column_config)["set"] = {"n", "^(?<a>\\w+) (?<b>.*)$", {d, e}};
    }
    c.saved_searches[1].icon = coin(rng) ? U'\'' : U'\\';
    return write_config(c);
}

// Applies one to three random edits at random positions; an emptied text is reset to "(" first,
// because text.size() - 1 would wrap around for an empty string.
std::string damage(std::string text, std::mt19937_64& rng) {
    std::uniform_int_distribution<int> op(0, 7);
    std::uniform_int_distribution<int> count(1, 3);
    for (int n = count(rng); n > 0; --n) {
        if (text.empty()) text = "(";
        std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
        const std::size_t i = at(rng);
        switch (op(rng)) {
            case 0:
                text[i] = static_cast<char>(rng());
                break;
            case 1:
                // erase stops at the end of the text when fewer than the drawn count remain.
                text.erase(i, std::uniform_int_distribution<std::size_t>(1, 16)(rng));
                break;
            case 2:
                text.insert(i, kTokens[rng() % std::size(kTokens)]);
                break;
            case 3:
                // Repeats a slice of up to 64 characters in place.
                text.insert(i, text.substr(i, std::uniform_int_distribution<std::size_t>(1, 64)(rng)));
                break;
            case 4:
                text.resize(i);
                break;
            case 5:
                // A run of up to 300 of one opener pushes nesting towards the depth limit.
                text.insert(i, std::string(std::uniform_int_distribution<std::size_t>(1, 300)(rng),
                                           "([{"[rng() % 3]));
                break;
            // White space and trailing commas are mostly harmless: they let texts through to the writer.
            case 6:
                text.insert(i, rng() % 2 ? " " : "\n\t");
                break;
            case 7:
                // Adds a comma just before the next closer, making a trailing comma the reader
                // accepts.
                if (const auto close = text.find_first_of(")]}", i); close != std::string::npos)
                    text.insert(close, ",");
                break;
        }
    }
    return text;
}

std::string token_soup(std::mt19937_64& rng) {
    // The opening parenthesis makes each soup start like a record.
    std::string out = "(";
    for (int n = std::uniform_int_distribution<int>(0, 60)(rng); n > 0; --n)
        out += kTokens[rng() % std::size(kTokens)];
    return out;
}

std::string random_bytes(std::mt19937_64& rng) {
    // Lengths from 0 give the empty input too.
    std::string out(std::uniform_int_distribution<std::size_t>(0, 64)(rng), '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

TEST(ConfigReaderRandom, NeverCrashesOrLosesARecordItRead) {
    // A fixed seed makes every run draw the same inputs.
    std::mt19937_64 rng(0x5E771C5);
    // A fixed number of inputs keeps the run deterministic; the clock only guards a slow machine
    // (sanitizer builds) from running past a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    constexpr int kInputs = 20000;
    std::vector<std::string> valid;
    // 32 valid texts are built once and then damaged repeatedly.
    for (int i = 0; i < 32; ++i) valid.push_back(valid_text(rng));
    int read = 0, refused = 0;
    for (int i = 0; i < kInputs && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string input;
        // One in four inputs is random bytes, one in four a token soup, and half are damaged valid
        // texts.
        switch (i % 4) {
            case 0:
                input = random_bytes(rng);
                break;
            case 1:
                input = token_soup(rng);
                break;
            default:
                input = damage(valid[rng() % valid.size()], rng);
                break;
        }
        auto config = read_config(input);
        if (!config) {
            ++refused;
            ASSERT_FALSE(config.error().message.empty()) << input;
            continue;
        }
        ++read;
        // Any accepted record must write a text that reads again and writes the same bytes;
        // comparing with the first write, not the input, allows for the additions the reader takes
        // and the writer drops.
        const std::string written = write_config(*config);
        auto again = read_config(written);
        ASSERT_TRUE(again.has_value()) << "input: " << input << "\nwritten: " << written;
        ASSERT_EQ(write_config(*again), written) << input;
    }
    // Damage must leave some texts readable, or the test would not reach the writer.
    EXPECT_GT(read, 0);
    // A run where nothing is refused would mean the inputs never reached the reader's errors.
    EXPECT_GT(refused, 0);
    std::printf("read %d, refused %d\n", read, refused);
}

}  // namespace
}  // namespace veltra
