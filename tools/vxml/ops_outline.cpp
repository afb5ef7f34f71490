// Scenario calls for procedures, headings, text blocks, page titles, the end
// of a procedure, output selection and log lines.
#include <memory>

#include "JsonObjects.h"
#include "Scenario.h"

namespace vxml {
namespace {

// A text argument in the back end's multibyte encoding.
std::string textArgument(const json& call, const char* key, const std::string& path) {
    // getString reads the member and jsonTextToHost converts it to the host encoding. Trouble with
    // either is reported against path plus "." plus key.
    return jsonTextToHost(getString(call, key, path), path + "." + key);
}

// For calls without arguments. Only "op" is allowed, and the prepared call invokes the given
// member function on the factory.
PreparedCall noArguments(const json& call, const std::string& path, void (viewerFactory::*op)()) {
    checkKeys(call, {"op"}, path);
    return [op](ScenarioContext& c) { (c.factory->*op)(); };
}

VXML_SCENARIO_OP("addProcedure",
                 [](ScenarioContext& ctx, const json& call, const std::string& path) -> PreparedCall {
                     checkKeys(call, {"op", "procedure"}, path);
                     // The procedure is built now, in the checking phase, so bad input stops the
                     // run before any call is made.
                     std::shared_ptr<OmProcedure> p(
                         procedureFromJson(member(call, "procedure", path), path + ".procedure"));
                     // ctx.keep holds a reference for the whole run, and the lambda captures the
                     // shared_ptr as well. The object therefore still exists when the prepared
                     // call runs later.
                     ctx.keep.push_back(p);
                     return [p](ScenarioContext& c) { c.factory->addProcedure(*p); };
                 });

VXML_SCENARIO_OP("addHeading",
                 [](ScenarioContext& ctx, const json& call, const std::string& path) -> PreparedCall {
                     checkKeys(call, {"op", "heading"}, path);
                     // Uses the same pattern as addProcedure: built while checking, then held in
                     // ctx.keep and in the lambda.
                     std::shared_ptr<OmHeading> h(
                         headingFromJson(member(call, "heading", path), path + ".heading"));
                     ctx.keep.push_back(h);
                     return [h](ScenarioContext& c) { c.factory->addHeading(*h); };
                 });

VXML_SCENARIO_OP("addTextBlock",
                 [](ScenarioContext& ctx, const json& call, const std::string& path) -> PreparedCall {
                     checkKeys(call, {"op", "textBlock"}, path);
                     // With "pageTitle": true this is an OmPageTitle.
                     std::shared_ptr<OmTextBlock> b(
                         textBlockFromJson(member(call, "textBlock", path), path + ".textBlock"));
                     ctx.keep.push_back(b);
                     return [b](ScenarioContext& c) { c.factory->addTextBlock(*b); };
                 });

VXML_SCENARIO_OP("SetPageTitle",
                 [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
                     checkKeys(call, {"op", "title", "second"}, path);
                     // Both texts are converted once, at preparation, so a conversion error is
                     // reported before the run starts.
                     const std::string title = textArgument(call, "title", path);
                     const std::string second = textArgument(call, "second", path);
                     return [title, second](ScenarioContext& c) {
                         // The prepared call makes a fresh copy each time it runs, so the captured
                         // text stays unchanged whatever SetPageTitle does with its second
                         // argument.
                         std::string s = second;
                         c.factory->SetPageTitle(title, s);
                     };
                 });

VXML_SCENARIO_OP("setLevel", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    checkKeys(call, {"op", "level"}, path);
    // Any 32-bit value is accepted. getInteger rejects anything outside INT32_MIN..INT32_MAX, so
    // the cast cannot truncate.
    const int level = static_cast<int>(getInteger(call, "level", path, INT32_MIN, INT32_MAX));
    return [level](ScenarioContext& c) { c.factory->setLevel(level); };
});

VXML_SCENARIO_OP("setLast", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    checkKeys(call, {"op", "value"}, path);
    const json& v = member(call, "value", path);
    // Only a JSON boolean is accepted. 1 or "true" is bad input reported at path.value.
    if (!v.is_boolean()) badInput(path + ".value", "true or false", &v);
    const bool last = v.get<bool>();
    return [last](ScenarioContext& c) { c.factory->setLast(last); };
});

VXML_SCENARIO_OP("EndProcedure", [](ScenarioContext&, const json& call, const std::string& path) {
    return noArguments(call, path, &viewerFactory::EndProcedure);
});

VXML_SCENARIO_OP("addSelector",
                 [](ScenarioContext& ctx, const json& call, const std::string& path) -> PreparedCall {
                     checkKeys(call, {"op", "selector"}, path);
                     // The selector is built and kept for the run in the same way as a procedure.
                     std::shared_ptr<OMSObjectSelector> s(
                         selectorFromJson(member(call, "selector", path), path + ".selector"));
                     ctx.keep.push_back(s);
                     return [s](ScenarioContext& c) { c.factory->addSelector(*s); };
                 });

VXML_SCENARIO_OP("removeOMSTag",
                 [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
                     checkKeys(call, {"op", "tag"}, path);
                     // The tag is converted to the host encoding at preparation and captured by
                     // copy.
                     const std::string tag = textArgument(call, "tag", path);
                     return [tag](ScenarioContext& c) { c.factory->removeOMSTag(tag); };
                 });

VXML_SCENARIO_OP("LogLine", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    checkKeys(call, {"op", "line"}, path);
    const std::string line = textArgument(call, "line", path);
    // The captured line stays intact between runs of the prepared call, because each run passes a
    // copy.
    return [line](ScenarioContext& c) {
        std::string l = line;  // LogLine shortens its argument in place
        c.factory->LogLine(l);
    };
});

// FlushLog and EndLog take no arguments, so "op" must be the only key.
VXML_SCENARIO_OP("FlushLog", [](ScenarioContext&, const json& call, const std::string& path) {
    return noArguments(call, path, &viewerFactory::FlushLog);
});

VXML_SCENARIO_OP("EndLog", [](ScenarioContext&, const json& call, const std::string& path) {
    return noArguments(call, path, &viewerFactory::EndLog);
});

}  // namespace
}  // namespace vxml
