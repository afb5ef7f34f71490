/*
 * Wraps zlib-format compression and bounded decompression. Compression runs through libdeflate
 * with a per-thread cache of compressors, or through zlib's compress2 when VX_ZLIB_DEFLATE is
 * defined; inflation always uses zlib. decompressString caps one stream at maxOut. inflateWithin
 * charges every stream to a shared InflateBudget and checks a declared length, so several items of
 * one input cannot together pass the budget. describe turns the outcome into the reason text.
 */
#include "KovaZlib.h"

#include <zlib.h>

#include <algorithm>
#ifndef VX_ZLIB_DEFLATE
#include <libdeflate.h>
#endif

namespace zlib1211kova1 {

namespace {
// zlib's levels: -1 is its default, 6.
int checkedLevel(int level) {
    // Out-of-range levels become -1, which compressInto answers with 0: level 12, for example, is
    // refused rather than clamped.
    if (level == -1) return 6;
    return level >= 0 && level <= 9 ? level : -1;
}

#ifndef VX_ZLIB_DEFLATE
// A compressor holds its match-finder tables (up to a few hundred kilobytes)
// and may serve one thread at a time: each thread keeps one per level it
// used, freed when the thread ends.
struct Compressors {
    libdeflate_compressor* byLevel[10] = {};
    ~Compressors() {
        for (libdeflate_compressor* c : byLevel) libdeflate_free_compressor(c);
    }
    libdeflate_compressor* at(int level) {
        libdeflate_compressor*& c = byLevel[level];
        // Allocated on first use for each level and thread. A failed allocation stays null and is
        // retried on the next call.
        if (!c) c = libdeflate_alloc_compressor(level);
        return c;
    }
};
thread_local Compressors compressors;
#endif
}  // namespace

std::size_t compressedBound(std::size_t n) {
#ifndef VX_ZLIB_DEFLATE
    return libdeflate_zlib_compress_bound(nullptr, n);
#else
    return compressBound(static_cast<uLong>(n));
#endif
}

std::size_t compressInto(const void* in, std::size_t n, void* out, std::size_t room, int level) {
    level = checkedLevel(level);
    if (level < 0) return 0;
#ifndef VX_ZLIB_DEFLATE
    libdeflate_compressor* c = compressors.at(level);
    if (!c) return 0;
    // Zero signals failure, including too little room; a real zlib stream is never empty because
    // it has a header.
    return libdeflate_zlib_compress(c, in, n, out, room);
#else
    uLongf len = static_cast<uLongf>(room);
    if (compress2(static_cast<Bytef*>(out), &len, static_cast<const Bytef*>(in), static_cast<uLong>(n),
                  level) != Z_OK)
        return 0;
    return static_cast<std::size_t>(len);
#endif
}

bool compressString(const std::string& in, std::string& out, int level) {
    // Sized by the bound so the output always fits; out is replaced only on success.
    std::string buf(compressedBound(in.size()), '\0');
    std::size_t n = compressInto(in.data(), in.size(), &buf[0], buf.size(), level);
    if (n == 0) return false;
    buf.resize(n);
    out.swap(buf);
    return true;
}

bool decompressString(const std::string& in, std::string& out, std::size_t maxOut) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string result;
    char chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        std::size_t got = sizeof chunk - zs.avail_out;
        // Going past maxOut is reported as Z_MEM_ERROR so that the check below returns false. out
        // is left unchanged on any failure.
        if (result.size() + got > maxOut) {
            rc = Z_MEM_ERROR;
            break;
        }
        result.append(chunk, got);
        if (rc == Z_OK && got == 0 && zs.avail_in == 0) {
            rc = Z_BUF_ERROR;  // truncated: no more input and no end of stream
            break;
        }
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return false;
    out.swap(result);
    return true;
}

Inflated inflateWithin(const std::string& in, std::string& out, InflateBudget& budget, std::size_t declared) {
    // declared may be std::string::npos, meaning no declared length; the limit is then the budget
    // alone.
    const std::size_t limit = std::min(budget.remaining(), declared);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return Inflated::corrupt;
    std::string result;
    // A declared length within the budget is reserved at once: the output
    // then never needs the doubling growth of a string (twice the memory).
    if (declared != std::string::npos && declared <= limit) result.reserve(declared);
    std::size_t fed = 0;
    char chunk[65536];
    Inflated outcome = Inflated::corrupt;
    for (;;) {
        if (zs.avail_in == 0 && fed < in.size()) {
            // zlib counts input in 32-bit units: feed it in slices.
            const std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
        const std::size_t got = sizeof chunk - zs.avail_out;
        // result.size() never exceeds limit, so this subtraction cannot wrap. Worked: 1000 bytes
        // declared as 999 give limit 999; got is 1000, which exceeds it, but 1000 is within the
        // budget, so the outcome is overDeclared. The chunk that overflowed is not appended.
        if (got > limit - result.size()) {
            outcome =
                result.size() + got > budget.remaining() ? Inflated::overBudget : Inflated::overDeclared;
            break;
        }
        result.append(chunk, got);
        if (rc == Z_STREAM_END) {
            outcome = declared != std::string::npos && result.size() != declared ? Inflated::underDeclared
                                                                                 : Inflated::ok;
            break;
        }
        // All input consumed with no output, or no progress at all, means a truncated or stalled
        // stream, and the outcome stays corrupt.
        if (got == 0 && zs.avail_in == 0 && fed == in.size()) break;  // truncated
        if (rc == Z_BUF_ERROR && got == 0) break;
    }
    inflateEnd(&zs);
    // Bytes inflated are charged even when the outcome is a failure, so repeated attempts cannot
    // reuse the budget. out is swapped only on ok.
    budget.spend(result.size());
    if (outcome == Inflated::ok) out.swap(result);
    return outcome;
}

std::string describe(Inflated result, const InflateBudget& budget, std::size_t declared) {
    switch (result) {
        case Inflated::ok:
            return "inflates";
        case Inflated::corrupt:
            return "does not inflate (corrupt or truncated compressed data)";
        case Inflated::overBudget:
            return "inflates past the input's budget of " + std::to_string(budget.total()) +
                   " inflated bytes (64 times the input plus 16 MiB, at most 256 MiB)";
        case Inflated::overDeclared:
            return "inflates to more than its declared " + std::to_string(declared) + " bytes";
        case Inflated::underDeclared:
            return "inflates to fewer than its declared " + std::to_string(declared) + " bytes";
    }
    // Reached only for a value outside the listed enumerators.
    return "does not inflate";
}

}  // namespace zlib1211kova1
