// Scenario calls for charts, models, interactive outputs and trees.
#include "JsonObjects.h"
#include "Scenario.h"

namespace vxml {
namespace {

// Builds the host object in the checking phase (bad input stops the run
// before anything is sent) and keeps it for the whole run: trees and models
// are read again at procedure end.
template <class T, class Build, class Add>
PreparedCall objectCall(ScenarioContext& ctx, const json& call, const std::string& path, const char* key,
                        Build build, Add add) {
    checkKeys(call, {"op", key}, path);
    std::shared_ptr<T> object(build(member(call, key, path), path + "." + key).release());
    ctx.keep.push_back(object);
    return [object, add](ScenarioContext& c) { (c.factory->*add)(*object); };
}

VXML_SCENARIO_OP("addChart", [](ScenarioContext& ctx, const json& call, const std::string& path) {
    return objectCall<OmChart>(ctx, call, path, "chart", chartFromJson, &viewerFactory::addChart);
});
VXML_SCENARIO_OP("addModel", [](ScenarioContext& ctx, const json& call, const std::string& path) {
    return objectCall<OmModel>(ctx, call, path, "model", modelFromJson, &viewerFactory::addModel);
});
VXML_SCENARIO_OP("addInteractive", [](ScenarioContext& ctx, const json& call, const std::string& path) {
    return objectCall<OmInteractive>(ctx, call, path, "interactive", interactiveFromJson,
                                     &viewerFactory::addInteractive);
});
VXML_SCENARIO_OP("addAnswerTree", [](ScenarioContext& ctx, const json& call, const std::string& path) {
    return objectCall<OmAnswerTree>(ctx, call, path, "tree", treeFromJson, &viewerFactory::addAnswerTree);
});

}  // namespace
}  // namespace vxml
