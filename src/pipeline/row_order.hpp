#pragma once
// The order merge: new rows go into a tab's time-ordered list where inserting them one by one
// would put them, a batch at a time.

#include <cstddef>
#include <vector>

#include "pipeline/log_rows.hpp"

namespace veltra {

// Puts new rows, given in arrival order, into a tab's time-ordered list, with the result of
// inserting them one by one: each goes after every row with a smaller or equal time stamp and
// before the first greater one (so rows of equal time keep their arrival order); a row without a
// time stamp goes to the end. The caller holds the list exclusively; `rows` is left empty.
void insert_rows(RowList& list, std::vector<LogDataPtr>& rows);

// The index of the first of list[0, end) that is greater than row (end when none is): the place
// after every row with a smaller or equal time stamp. Rows mostly land near the end, so the search
// gallops back from there before it halves.
std::size_t place_before(const RowList& list, std::size_t end, const LogData& row);

}  // namespace veltra
