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

// What one input (a recording, a channel file, a recorded stream handed to
// the exporter) may inflate in all: kRatio times its own size plus kFloor,
// never more than kAbsolute. A stream of compressed payloads that is not a
// bomb stays far below it (documents deflate about tenfold); a bomb stops at
// the budget while it inflates, not after.
class InflateBudget {
  public:
    static constexpr std::size_t kRatio = 64;
    static constexpr std::size_t kFloor = std::size_t(16) << 20;      // 16 MiB
    static constexpr std::size_t kAbsolute = std::size_t(256) << 20;  // 256 MiB

    explicit InflateBudget(std::size_t inputSize)
        : total_(inputSize >= (kAbsolute - kFloor) / kRatio ? kAbsolute : kFloor + kRatio * inputSize) {}
    std::size_t total() const { return total_; }
    std::size_t remaining() const { return total_ - spent_; }
    void spend(std::size_t n) { spent_ += n < remaining() ? n : remaining(); }

  private:
    std::size_t total_;
    std::size_t spent_ = 0;
};

enum class Inflated {
    ok,
    corrupt,       // not a zlib stream, or a corrupt or truncated one
    overBudget,    // would inflate past what the budget has left
    overDeclared,  // inflates to more bytes than declared
    underDeclared  // ends before the declared length
};

// Inflates a zlib stream, spending what it inflates from the budget; stops as
// soon as the output would pass the budget or the declared length (npos: none
// declared). On anything but ok, `out` is left as it was.
Inflated inflateWithin(const std::string& in, std::string& out, InflateBudget& budget,
                       std::size_t declared = std::string::npos);
// Words for a result other than ok, e.g. "inflates past the budget of 16777216 bytes".
std::string describe(Inflated result, const InflateBudget& budget, std::size_t declared = std::string::npos);
}  // namespace zlib1211kova1
