/*
 * Builds the columns a log tab starts from and the columns its main table leaves out.
 * init_column_data turns the starting definitions into editable column records, each with a fresh
 * id.
 */
#include "pipeline/constants.hpp"

namespace veltra {

std::vector<ColumnDef> default_columns(bool is_k8s) {
    // A file tab has no pod or container, so it gets only the four columns every tab has.
    if (!is_k8s) {
        return {ColumnDef::actions(true), ColumnDef::line(true), ColumnDef::matches(true),
                ColumnDef::content(true)};
    }
    // The log processor stores each row's pod and container names under these keys.
    const ColumnWidth pod_width = ColumnWidth::automatic(50.0f);
    return {
        ColumnDef::actions(true),
        ColumnDef::line(true),
        ColumnDef::matches(true),
        ColumnDef::timestamp(false),
        ColumnDef::make("Pod", LogColumn::custom("Pod"), pod_width, false, false),
        ColumnDef::make("Container", LogColumn::custom("Container"), pod_width, false, false),
        ColumnDef::content(true),
    };
}

std::unordered_set<LogColumn> hidden_columns() {
    return {LogColumn::actions()};
}

std::vector<CustomColumnData> init_column_data(bool is_k8s) {
    std::vector<CustomColumnData> out;
    // The list is built anew by this call, so its names and columns are moved out; each record
    // gets a new version-4 id and an empty last field.
    for (auto& def : default_columns(is_k8s)) {
        out.push_back(CustomColumnData{
            Uuid::new_v4(), std::move(def.column), def.visible, def.is_default, std::move(def.name), {}});
    }
    return out;
}

}  // namespace veltra
