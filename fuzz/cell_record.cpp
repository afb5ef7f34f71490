// Cell record reader over arbitrary bytes (the first byte picks version and byte order).
#include "TableStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vx::fuzzCellRecord(data, size);
}
