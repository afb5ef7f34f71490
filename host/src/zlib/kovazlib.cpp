#include "KovaZlib.h"

#include <zlib.h>

namespace zlib1211kova1 {

bool compressString(const std::string& in, std::string& out, int level) {
    uLongf bound = compressBound(static_cast<uLong>(in.size()));
    std::string buf(bound, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&buf[0]), &bound, reinterpret_cast<const Bytef*>(in.data()),
                  static_cast<uLong>(in.size()), level) != Z_OK)
        return false;
    buf.resize(bound);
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
