// Scenario loader: any text is either a checked scenario or a UsageError.
#include <string>

#include "ChartBase.h"
#include "Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (kovahost::captureDebugLog(true), true);
    (void)quiet;
    kovahost::clearCapturedDebugLog();
    try {
        vxml::checkScenario("fuzz.json", std::string(reinterpret_cast<const char*>(data), size));
    } catch (const vxml::UsageError&) {
    }
    return 0;
}
