// Table data streams: any bytes give XML text or a refusal.
#include <string>

#include "XmlDataHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    XmlDataHandler(reinterpret_cast<const char*>(data), size).GetXmlData(text, false);
    return 0;
}
