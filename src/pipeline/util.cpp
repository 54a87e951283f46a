/*
 * Compiles regex patterns, with a variant that aborts on patterns fixed in the program, and
 * defines the process-wide map from pattern text to colour.
 */
#include "pipeline/util.hpp"

#include <cstdio>
#include <cstdlib>

namespace veltra {

Result<Regex> compile_regex(std::string_view pattern) {
    return Regex::compile(pattern);
}

Regex expect_valid_regex(Result<Regex> compiled, std::source_location where) {
    if (!compiled) {
        std::fprintf(stderr, "Invalid regex: %s at %s:%u\n", compiled.error().message.c_str(),
                     where.file_name(), static_cast<unsigned>(where.line()));
        // Flushes so the message is written before abort ends the process.
        std::fflush(stderr);
        std::abort();
    }
    return std::move(*compiled);
}

RwLock<std::unordered_map<std::string, Color32>> COLORS;

}  // namespace veltra
