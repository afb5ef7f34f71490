// Scenario calls for the factory's settings and GetData.
#include "Scenario.h"

namespace vxml {
namespace {

// For setters that take const std::string&. The value is converted with toBackendText at
// preparation and captured by copy, so every run of the prepared call passes the same converted
// text.
PreparedCall stringSetter(const json& call, const std::string& path, void (viewerFactory::*set)(const std::string&)) {
    checkKeys(call, {"op", "value"}, path);
    std::string v = toBackendText(getString(call, "value", path));
    return [=](ScenarioContext& c) { (c.factory->*set)(v); };
}
// Works the same as stringSetter for setters that take std::string by value. It needs its own
// helper because the member-function pointer has a different type.
PreparedCall stringSetterByValue(const json& call, const std::string& path, void (viewerFactory::*set)(std::string)) {
    checkKeys(call, {"op", "value"}, path);
    std::string v = toBackendText(getString(call, "value", path));
    return [=](ScenarioContext& c) { (c.factory->*set)(v); };
}
// The value must be a JSON boolean. A number or a string is bad input reported at path.value.
PreparedCall boolSetter(const json& call, const std::string& path, void (viewerFactory::*set)(bool)) {
    checkKeys(call, {"op", "value"}, path);
    const json& v = member(call, "value", path);
    if (!v.is_boolean()) badInput(path + ".value", "true or false", &v);
    bool b = v.get<bool>();
    return [=](ScenarioContext& c) { (c.factory->*set)(b); };
}
// Shared by the format setters: the keys must be exactly op and value, and value must fit in
// int32_t, so the cast keeps the number unchanged.
int32_t intValue(const json& call, const std::string& path) {
    checkKeys(call, {"op", "value"}, path);
    return static_cast<int32_t>(getInteger(call, "value", path, INT32_MIN, INT32_MAX));
}

VXML_SCENARIO_OP("SetChartSize", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    checkKeys(call, {"op", "value"}, path);
    // getNumber gives a double, so both integer and fractional JSON numbers pass through to
    // SetChartSize.
    double v = getNumber(call, "value", path);
    return [=](ScenarioContext& c) { c.factory->SetChartSize(v); };
});
VXML_SCENARIO_OP("SetCommandName", [](ScenarioContext&, const json& call, const std::string& path) {
    return stringSetter(call, path, &viewerFactory::SetCommandName);
});
VXML_SCENARIO_OP("SetImageRootName", [](ScenarioContext&, const json& call, const std::string& path) {
    return stringSetter(call, path, &viewerFactory::SetImageRootName);
});
VXML_SCENARIO_OP("SetImageSeedName", [](ScenarioContext&, const json& call, const std::string& path) {
    return stringSetter(call, path, &viewerFactory::SetImageSeedName);
});
VXML_SCENARIO_OP("SetJavaScriptFile", [](ScenarioContext&, const json& call, const std::string& path) {
    return stringSetterByValue(call, path, &viewerFactory::SetJavaScriptFile);
});
VXML_SCENARIO_OP("SetReportTitle", [](ScenarioContext&, const json& call, const std::string& path) {
    return stringSetterByValue(call, path, &viewerFactory::SetReportTitle);
});
VXML_SCENARIO_OP("SetTableStyle", [](ScenarioContext&, const json& call, const std::string& path) {
    return stringSetterByValue(call, path, &viewerFactory::SetTableStyle);
});
VXML_SCENARIO_OP("setFileName", [](ScenarioContext&, const json& call, const std::string& path) {
    return stringSetterByValue(call, path, &viewerFactory::setFileName);
});
VXML_SCENARIO_OP("SetExportImages", [](ScenarioContext&, const json& call, const std::string& path) {
    return boolSetter(call, path, &viewerFactory::SetExportImages);
});
VXML_SCENARIO_OP("SetExportImageMaps", [](ScenarioContext&, const json& call, const std::string& path) {
    return boolSetter(call, path, &viewerFactory::SetExportImageMaps);
});
VXML_SCENARIO_OP("setAllowPivoting", [](ScenarioContext&, const json& call, const std::string& path) {
    return boolSetter(call, path, &viewerFactory::setAllowPivoting);
});
VXML_SCENARIO_OP("setImageFormat", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    // Any int32 value is cast to ImageFormat, and the factory receives the number as written in
    // the scenario.
    auto v = static_cast<OmHtmlUtility::ImageFormat>(intValue(call, path));
    return [=](ScenarioContext& c) { c.factory->setImageFormat(v); };
});
VXML_SCENARIO_OP("setTreeFormat", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    auto v = static_cast<OmHtmlUtility::ImageFormat>(intValue(call, path));
    return [=](ScenarioContext& c) { c.factory->setTreeFormat(v); };
});
VXML_SCENARIO_OP("setOutputFormat", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    // The number is cast to DestinationFormat in the same way, with no lookup of names.
    auto v = static_cast<OMSDestination::DestinationFormat>(intValue(call, path));
    return [=](ScenarioContext& c) { c.factory->setOutputFormat(v); };
});
VXML_SCENARIO_OP("SetReportURLs", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    checkKeys(call, {"op", "first", "second"}, path);
    std::vector<std::string> first = getStringList(call, "first", path);
    std::vector<std::string> second = getStringList(call, "second", path);
    // Every element of both lists is converted to backend text before the call is prepared. A
    // conversion error therefore stops the run before anything is sent.
    for (auto& s : first) s = toBackendText(s);
    for (auto& s : second) s = toBackendText(s);
    return [=](ScenarioContext& c) { c.factory->SetReportURLs(first, second); };
});
VXML_SCENARIO_OP("GetData", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    checkKeys(call, {"op", "path"}, path);
    std::string file = getString(call, "path", path);
    // An empty file name is rejected in the checking phase, with the JSON value shown.
    if (file.empty()) badInput(path + ".path", "a file name", &call["path"]);
    // The file is written only when the call runs, holding whatever GetData returns at that point
    // in the sequence. writeFileAtomic keeps an earlier file if the write fails.
    return [=](ScenarioContext& c) { writeFileAtomic(file, c.factory->GetData()); };
});

}  // namespace
}  // namespace vxml
