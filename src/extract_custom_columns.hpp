#pragma once
// Custom-column sets: a pattern with named groups whose groups become columns of the log table.

#include <string>
#include <vector>

#include "components/log_data_table.hpp"
#include "platform/text/uuid.hpp"

// ---- custom-column records ----
namespace veltra {

// One column of a set.
struct CustomColumnData {
    Uuid id;  // picks the default column; new at every start unless the stored text has one
    LogColumn ty = LogColumn::content();
    bool visible = false;
    bool is_default = false;  // shows the row's text where the pattern does not match
    std::string name;
    std::string sample;  // what the group matched in the editor's test text; never stored
};

// A named set, stored in the settings under its key.
struct CustomColumnConfig {
    std::string name;
    std::string regex;  // as typed; compiled where it is applied
    std::vector<CustomColumnData> column_data;
};

// One entry per default column of that kind of tab, in order, each with a new id.
std::vector<CustomColumnData> init_column_data(bool is_k8s);

}  // namespace veltra
// ---- end of custom-column records ----
