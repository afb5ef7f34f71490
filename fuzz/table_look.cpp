// Table-look check: any text is a usable look or an unusable one, never a crash.
#include <string>

#include "ChartBase.h"
#include "document/FactoryData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (kovahost::captureDebugLog(true), true);
    static viewerFactory factory(true);
    (void)quiet;
    kovahost::clearCapturedDebugLog();
    factory.data().isTableLookValid(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
