// Export response reader: any bytes give true or false, never a crash.
#include <xercesc/util/PlatformUtils.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ResponseSpec.h"

// One process-wide reference keeps the XML library initialised between runs,
// so the reader's own paired initialisation is only a count.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xercesc::XMLPlatformUtils::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResponseSpec().processResponse(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
