// The demo's sample file (make run) shows a newcomer the built-in searches at work: each of them
// finds some of its lines, and not all of them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pipeline/config.hpp"

namespace veltra {
namespace {

TEST(AppDemoSample, TheBuiltInSearchesFindSomeOfItsLines) {
    std::ifstream in(std::string(VELTRA_SOURCE_DIR) + "/scripts/demo-sample.txt");
    ASSERT_TRUE(in) << "scripts/demo-sample.txt";
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    for (const SavedSearch& search : default_saved_searches()) {
        std::size_t found = 0;
        for (const std::string& line : lines) found += search.query.is_match(line);
        EXPECT_GT(found, 0u) << search.name;
        EXPECT_LT(found, lines.size()) << search.name;
    }
}

}  // namespace
}  // namespace veltra
