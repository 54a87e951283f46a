#pragma once
// Columns every log tab starts from, and the columns its main table never shows.

#include <unordered_set>
#include <vector>

#include "pipeline/log_columns.hpp"

namespace veltra {

// A new list each call: seven columns for a Kubernetes tab, four for a file tab.
std::vector<ColumnDef> default_columns(bool is_k8s);

// {Actions}: left out of a tab's main table, its column menu and the custom-column editor.
std::unordered_set<LogColumn> hidden_columns();

}  // namespace veltra
