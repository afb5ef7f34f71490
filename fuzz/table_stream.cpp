// Table stream reader over arbitrary bytes.
#include "TableStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vx::fuzzTableStream(data, size);
}
