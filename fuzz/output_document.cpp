// The exporter's two readers of outside bytes: the recorded message stream
// and the native output document. The first byte picks the reader; any
// bytes give a document or a reason, never a crash or a read past the end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ExAccessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        std::unique_ptr<ExAccessor> ex(ExAccessor::CreateInstance());
        if (ex) ex->CreateOutputDocument(bytes, "UTF-8");
    } else {
        ExOutputDocument doc;
        std::string error;
        ExAccessor::ReadOutputDocument(bytes, doc, error);
    }
    return 0;
}
