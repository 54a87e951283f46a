#pragma once
// Small helpers for writing JSON text by hand (the exec plugin's input).

#include <string>
#include <string_view>

namespace veltra::kube {

// s as a JSON string literal, quotes included. Invalid UTF-8 is replaced first.
std::string json_quote(std::string_view s);

}  // namespace veltra::kube
