// Scenario call Export: runs the factory's export and, when the call gives
// expectError, compares the factory's error text with it afterwards.
#include "JNIException.h"
#include "Scenario.h"

namespace vxml {
namespace {

VXML_SCENARIO_OP("Export", [](ScenarioContext&, const json& call, const std::string& path) -> PreparedCall {
    checkKeys(call, {"op", "expectError"}, path);
    const bool check = optionalMember(call, "expectError") != nullptr;
    const std::string expected = check ? getString(call, "expectError", path) : std::string();
    return [=](ScenarioContext& c) {
        // The Java table factory's failures leave Export by design; a run
        // reports them as a failed call rather than dying on them.
        try {
            c.factory->Export();
        } catch (const JNIException& e) {
            c.failure = path + ": Export: the Java table factory failed: " + e.describe();
            return;
        } catch (const char* text) {
            c.failure = path + ": Export: " + (text ? text : "failed");
            return;
        }
        if (check) {
            const std::string got = c.factory->getError();
            if (got != expected)
                c.failure =
                    path + ": getError() after Export is \"" + got + "\", expected \"" + expected + "\"";
        }
    };
});

}  // namespace
}  // namespace vxml
