/*
 * Produces the quoted JSON literal for a string by first making its UTF-8 valid, then escaping it
 * into a buffer sized for the text plus its two quotes.
 */
#include "platform/kube/json_write.hpp"

#include <fmt/format.h>

#include "platform/text/json_string.hpp"
#include "platform/text/utf8.hpp"

namespace veltra::kube {

std::string json_quote(std::string_view in) {
    const std::string s = to_valid_utf8(in);
    std::string out;
    out.reserve(s.size() + 2);
    append_json_string(out, s);
    return out;
}

}  // namespace veltra::kube
