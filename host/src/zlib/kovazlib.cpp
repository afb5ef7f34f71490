#include "KovaZlib.h"

#include <zlib.h>

#ifndef VX_ZLIB_DEFLATE
#include <libdeflate.h>
#endif

namespace zlib1211kova1 {

namespace {
// zlib's levels: -1 is its default, 6.
int checkedLevel(int level) {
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

}  // namespace zlib1211kova1
