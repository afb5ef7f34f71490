// Scenario call addPivotTable: the table in the JSON table form.
#include "JsonObjects.h"
#include "OmPivotTable.h"
#include "Scenario.h"

namespace vxml {
namespace {

VXML_SCENARIO_OP("addPivotTable",
                 [](ScenarioContext& ctx, const json& call, const std::string& path) -> PreparedCall {
                     checkKeys(call, {"op", "table"}, path);
                     std::shared_ptr<OmPivotTable> table(
                         tableFromJson(member(call, "table", path), path + ".table"));
                     // The factory keeps a pointer to a fast table until GetData: the table lives as long as
                     // the run.
                     ctx.keep.push_back(table);
                     OmPivotTable* t = table.get();
                     return [t](ScenarioContext& c) { c.factory->addPivotTable(*t); };
                 });

}  // namespace
}  // namespace vxml
