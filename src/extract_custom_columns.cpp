/*
 * Builds a new set's columns from the default columns of file or Kubernetes tabs, in order, each
 * with a new v4 UUID and an empty sample.
 */
#include "extract_custom_columns.hpp"

#include "constants.hpp"

// ---- custom-column records ----
namespace veltra {

std::vector<CustomColumnData> init_column_data(bool is_k8s) {
    std::vector<CustomColumnData> out;
    for (auto& def : default_columns(is_k8s)) {
        out.push_back(CustomColumnData{
            Uuid::new_v4(), std::move(def.column), def.visible, def.is_default, std::move(def.name), {}});
    }
    return out;
}

}  // namespace veltra
// ---- end of custom-column records ----
