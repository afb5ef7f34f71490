// Format keys: the 32-bit numbers under which the generator groups packed
// formats (packed: width bits 0-15, type bits 16-23, decimals bits 24-31).
//
// Non-string types: decimals in bits 0-7, the width's low byte in 8-15, the
// type in 16-23, the width's high byte in 24-31. The string type (1) keeps its
// width in the label key (high byte in 0-7, low byte in 8-15) and drops it in
// the cell key, so every string cell shares the key 0x10000.
#pragma once

#include <cstdint>

namespace vx {

constexpr uint32_t kDefaultFormatKey = 0x10800;
constexpr uint32_t kStringCellKey = 0x10000;

inline uint32_t formatType(uint32_t packed) {
    return (packed >> 16) & 0xFF;
}

inline uint32_t labelFormatKey(uint32_t packed) {
    uint32_t widthLow = packed & 0xFF, widthHigh = (packed >> 8) & 0xFF;
    uint32_t type = formatType(packed), decimals = (packed >> 24) & 0xFF;
    if (type == 1) return widthHigh | widthLow << 8 | 1u << 16;
    return decimals | widthLow << 8 | type << 16 | widthHigh << 24;
}

inline uint32_t cellFormatKey(uint32_t packed) {
    return formatType(packed) == 1 ? kStringCellKey : labelFormatKey(packed);
}

}  // namespace vx
