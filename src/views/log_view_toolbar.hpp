#pragma once
// The log tab's toolbar (drawn by LogView::toolbar in log_view_toolbar.cpp): columns, custom-column
// sets, timeline, save, clear, following, saved searches, the search box and its modes, and the
// tab's active searches. Here: how the search box's text becomes a pattern.

#include <string>
#include <string_view>

namespace veltra {

// Mode 0 of the search box: case-insensitive, literal text. "(?i)" and the text with each of
// \ + * ? ^ $ ( ) [ ] { } | . preceded by a backslash: a.b becomes (?i)a\.b, a\b becomes (?i)a\\b.
std::string literal_search_pattern(std::string_view text);

// The pattern of a search started from the box: the text as typed in mode 1 (regular
// expression), the literal pattern in mode 0.
std::string search_pattern(std::string_view text, int mode);

}  // namespace veltra
