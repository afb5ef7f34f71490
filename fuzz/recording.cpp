// Recording and channel-file decoder: any bytes give records or a DecodeError.
#include <string>

#include "Recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        vxml::decodeRecording(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const vxml::DecodeError&) {
    }
    return 0;
}
