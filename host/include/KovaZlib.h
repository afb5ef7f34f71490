// Compression wrapper library: zlib streams (RFC 1950) in and out of strings.
#pragma once

#include <cstddef>
#include <string>

namespace zlib1211kova1 {
// Compresses `in` into a zlib stream in `out` (replacing its content). Returns
// false only when zlib fails.
bool compressString(const std::string& in, std::string& out, int level = 6);
// Inflates a zlib stream. Output is capped at maxOut bytes (a bomb guard);
// returns false for a corrupt or truncated stream or one that inflates past the cap.
bool decompressString(const std::string& in, std::string& out, std::size_t maxOut = std::size_t(1) << 31);
}  // namespace zlib1211kova1
