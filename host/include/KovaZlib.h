// Compression wrapper library: zlib streams (RFC 1950) in and out of strings.
//
// The streams are made by libdeflate's zlib compressor (or by zlib's deflate in
// a build configured with VX_ZLIB_DEFLATE, kept for comparison); either way
// they are standard zlib streams that zlib inflates. The two compressors give
// different bytes for the same input at the same level, but the same input back
// when inflated. Every function may be called from several threads at once.
#pragma once

#include <cstddef>
#include <string>

namespace zlib1211kova1 {
// Compresses `in` into a zlib stream in `out` (replacing its content). Levels
// are zlib's: 0 (stored) to 9, -1 for the default (6). Returns false for any
// other level or when the compressor cannot be made (out of memory).
bool compressString(const std::string& in, std::string& out, int level = 6);
// The most bytes a zlib stream of n input bytes takes (for compressInto).
std::size_t compressedBound(std::size_t n);
// Compresses n bytes at `in` into `out`, which has room for `room` bytes (at
// least compressedBound(n) is always enough). Returns the stream's length, 0
// when it failed (a level as compressString refuses, or too little room).
std::size_t compressInto(const void* in, std::size_t n, void* out, std::size_t room, int level = 6);
// Inflates a zlib stream. Output is capped at maxOut bytes (a bomb guard);
// returns false for a corrupt or truncated stream or one that inflates past the cap.
bool decompressString(const std::string& in, std::string& out, std::size_t maxOut = std::size_t(1) << 31);
}  // namespace zlib1211kova1
