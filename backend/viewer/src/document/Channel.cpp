// The client message channel: message layouts, chunking and recording.
#include <algorithm>
#include <cstring>

#include "FactoryData.h"
#include "KovaServices.h"
#include "KovaZlib.h"
#include "common/Bytes.h"

namespace {
// Fills a fresh (zeroed) message buffer: the header fields, then the chunk;
// the filler after the chunk stays zero.
struct Message {
    unsigned char buf[vx::kMessageBuffer];
    std::size_t at = 0;
    Message() { std::memset(buf, 0, sizeof buf); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) buf[at++] = static_cast<unsigned char>(v >> (8 * i));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) buf[at++] = static_cast<unsigned char>(v >> (8 * i));
    }
    void bytes(const char* p, std::size_t n) {
        std::memcpy(buf + at, p, n);
        at += n;
    }
};
}  // namespace

bool viewerFactory::Data::putMessage(int64_t type, const unsigned char* buffer, std::size_t length) {
    if (captureMessages) {
        // Record: u16 type, u16 length, the bytes, spaces up to a multiple of 8.
        vx::ByteWriter w(messageStream);
        std::size_t start = w.size();
        w.u16(static_cast<uint16_t>(type));
        w.u16(static_cast<uint16_t>(length & 0xFFFF));
        w.bytes(buffer, length);
        std::size_t used = w.size() - start;
        if (used % 8) w.fill(8 - used % 8, ' ');
        return true;
    }
    int64_t t = type, zero1 = 0, len = static_cast<int64_t>(length), zero2 = 0;
    return IpcPutC(&t, &zero1, &len, const_cast<unsigned char*>(buffer), &zero2) == 0;
}

bool viewerFactory::Data::sendDocument(const std::string& xml, uint32_t kind, uint64_t id) {
    if (xml.empty()) return false;
    std::string packed;
    if (!zlib1211kova1::compressString(xml, packed)) return false;
    const std::size_t total = packed.size();
    std::size_t pos = 0;
    do {
        std::size_t n = std::min(vx::kMaxChunk, total - pos);
        Message m;
        m.u32(static_cast<uint32_t>(n));
        m.u32(static_cast<uint32_t>(total));
        m.u32(static_cast<uint32_t>(xml.size()));
        m.u32(kind);
        m.u64(id);
        m.bytes(packed.data() + pos, n);
        if (!putMessage(vx::kMsgDocument, m.buf, n + 32)) return false;
        pos += n;
    } while (pos < total);
    return true;
}

bool viewerFactory::Data::sendItem(const std::string& payload, bool compress, uint64_t id1, uint64_t id2,
                                   int64_t type) {
    if (!compress) return sendPackedItem(payload, id1, id2, type);
    std::string packed;
    if (!zlib1211kova1::compressString(payload, packed)) return false;
    return sendPackedItem(packed, id1, id2, type);
}

bool viewerFactory::Data::sendPackedItem(const std::string& data, uint64_t id1, uint64_t id2, int64_t type) {
    if (type == 0) type = vx::kMsgItem;
    const std::size_t total = data.size();
    std::size_t pos = 0;
    do {
        std::size_t n = std::min(vx::kMaxChunk, total - pos);
        Message m;
        m.u32(static_cast<uint32_t>(n));
        m.u32(static_cast<uint32_t>(total));
        m.u64(id1);
        m.u64(id2);
        m.bytes(data.data() + pos, n);
        if (!putMessage(type, m.buf, n + 32)) return false;
        pos += n;
    } while (pos < total);
    return true;
}

bool viewerFactory::Data::sendBinaryData(const char* bytes, std::size_t length, uint64_t id,
                                         const std::string& dumpName) {
    std::size_t pos = 0;
    bool ok = true;
    do {
        std::size_t n = std::min(vx::kMaxBinaryChunk, length - pos);
        Message m;
        m.u32(static_cast<uint32_t>(n));
        m.u32(static_cast<uint32_t>(length));
        m.u64(id);
        if (n) m.bytes(bytes + pos, n);
        if (!putMessage(vx::kMsgBinary, m.buf, n + 24)) {
            ok = false;
            break;
        }
        pos += n;
    } while (pos < length);
    dumpBinaryCsv(bytes, length, dumpName);
    return ok;
}

bool viewerFactory::Data::sendLogText(const std::string& text) {
    // A text longer than one message can carry goes out as several log
    // messages, so nothing the back end logged is lost.
    std::size_t pos = 0;
    do {
        std::size_t n = std::min(vx::kMaxLogText, text.size() - pos);
        Message m;
        m.u32(static_cast<uint32_t>(n));
        m.bytes(text.data() + pos, n);
        if (!putMessage(vx::kMsgLogText, m.buf, n + 8)) return false;
        pos += n;
    } while (pos < text.size());
    return true;
}

bool viewerFactory::Data::sendChartFiles(const uint64_t values[5], const std::vector<uint64_t>& first,
                                         const std::vector<uint64_t>& second) {
    Message m;
    for (int i = 0; i < 5; ++i) m.u64(values[i]);
    m.u64(0);
    m.u32(static_cast<uint32_t>(first.size()));
    m.u32(static_cast<uint32_t>(second.size()));
    // The message is always 64 bytes long: the head and the first list's first
    // value. The client reads no more, so the rest is not filled in.
    if (!first.empty()) m.u64(first[0]);
    return putMessage(vx::kMsgChartFiles, m.buf, 64);
}
