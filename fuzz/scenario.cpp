// Scenario loader: any text is either a checked scenario or a UsageError,
// and both JSON readers (tables' cells through simdjson, and nlohmann-json's
// streaming reader alone) read it alike: the same JSON or the same error.
#include <cstdlib>
#include <string>

#include "ChartBase.h"
#include "Scenario.h"

namespace {
struct Read {
    nlohmann::json root;
    std::string error;
};
Read read(const std::string& text, vxml::ScenarioReader how, std::size_t pieceBytes) {
    Read r;
    try {
        r.root = vxml::readScenarioJson("fuzz.json", text, how, pieceBytes);
    } catch (const vxml::UsageError& e) {
        r.error = e.what();
    }
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (kovahost::captureDebugLog(true), true);
    (void)quiet;
    kovahost::clearCapturedDebugLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        vxml::checkScenario("fuzz.json", text);
    } catch (const vxml::UsageError&) {
    }
    // Small pieces, so that short inputs are cut and split as big ones are.
    const Read streaming = read(text, vxml::ScenarioReader::Streaming, 0);
    for (std::size_t piece : {std::size_t(1), std::size_t(100)}) {
        const Read bulk = read(text, vxml::ScenarioReader::Bulk, piece);
        if (bulk.error != streaming.error || bulk.root != streaming.root) std::abort();
    }
    return 0;
}
