#include "Recording.h"

#include <map>
#include <tuple>

#include "KovaZlib.h"
#include "common/Bytes.h"

namespace vxml {
namespace {

// Chunk heads by message type: bytes before the chunk, and whether the head
// carries one or two identifiers.
struct ChunkHead {
    std::size_t head;
    bool document, twoIds;
};
bool chunkHead(uint16_t type, ChunkHead& h) {
    switch (type) {
        case 68: h = {24, true, false}; return true;
        case 69: h = {16, false, false}; return true;
        case 70:
        case 75:
        case 76: h = {24, false, true}; return true;
        default: return false;
    }
}

void decodeHead(MessageRecord& r) {
    vx::ByteReader in(r.bytes.data(), r.bytes.size());
    ChunkHead h;
    if (chunkHead(r.type, h)) {
        bool ok = in.u32(r.chunkLength) && in.u32(r.totalLength);
        if (h.document) ok = ok && in.u32(r.uncompressedLength) && in.u32(r.kind) && in.u64(r.id1);
        else if (h.twoIds) ok = ok && in.u64(r.id1) && in.u64(r.id2);
        else ok = ok && in.u64(r.id1);
        if (!ok) throw DecodeError(r.offset, "message of type " + std::to_string(r.type) + " too short for its head");
        if (r.chunkLength > r.bytes.size() - h.head)
            throw DecodeError(r.offset, "chunk length " + std::to_string(r.chunkLength) + " exceeds the message (" +
                                            std::to_string(r.bytes.size() - h.head) + " bytes after the head)");
        if (r.chunkLength > r.totalLength)
            throw DecodeError(r.offset, "chunk length exceeds the payload's total length");
    } else if (r.type == 5) {
        r.text = r.bytes;
    } else if (r.type == 73) {
        uint32_t n = 0;
        if (!in.u32(n) || !in.bytes(n, r.text))
            throw DecodeError(r.offset, "log text longer than its message");
    } else if (r.type == 78) {
        uint64_t v;
        for (int i = 0; i < 6 && in.u64(v); ++i) r.values.push_back(v);
        uint32_t c1 = 0, c2 = 0;
        if (in.u32(c1) && in.u32(c2)) {
            r.values.push_back(c1);
            r.values.push_back(c2);
            if (in.u64(v)) r.values.push_back(v);
        }
        if (r.values.size() < 8) throw DecodeError(r.offset, "chart-files message too short");
    }
}

}  // namespace

void decodeMessageStream(const std::string& stream, std::size_t base, Recording& rec) {
    vx::ByteReader in(stream.data(), stream.size());
    // Open payloads by (type, kind, ids): chunks of one payload share them.
    std::map<std::tuple<uint16_t, uint32_t, uint64_t, uint64_t>, std::size_t> open;
    while (!in.atEnd()) {
        MessageRecord r;
        r.offset = base + in.pos();
        if (!in.u16(r.type) || !in.u16(r.length))
            throw DecodeError(r.offset, "truncated record header (" + std::to_string(stream.size() - (r.offset - base)) +
                                            " bytes left)");
        if (!in.bytes(r.length, r.bytes))
            throw DecodeError(r.offset, "record of type " + std::to_string(r.type) + " claims " +
                                            std::to_string(r.length) + " bytes, " +
                                            std::to_string(in.remaining()) + " left");
        std::size_t used = 4 + r.length;
        std::size_t pad = (8 - used % 8) % 8;
        if (pad > in.remaining()) pad = in.remaining();  // the last record may lack its padding
        in.skip(pad);
        decodeHead(r);
        ChunkHead h;
        if (chunkHead(r.type, h)) {
            auto key = std::make_tuple(r.type, r.kind, r.id1, r.id2);
            auto it = open.find(key);
            if (it == open.end()) {
                Payload p;
                p.type = r.type;
                p.kind = r.kind;
                p.id1 = r.id1;
                p.id2 = r.id2;
                p.uncompressedLength = r.uncompressedLength;
                rec.payloads.push_back(p);
                it = open.emplace(key, rec.payloads.size() - 1).first;
            }
            Payload& p = rec.payloads[it->second];
            if (p.raw.size() + r.chunkLength > r.totalLength)
                throw DecodeError(r.offset, "chunks add up to more than the payload's total length");
            p.raw.append(r.bytes, h.head, r.chunkLength);
            ++p.chunks;
            if (p.raw.size() == r.totalLength) open.erase(it);
        }
        rec.records.push_back(std::move(r));
    }
    for (const auto& o : open) {
        const Payload& p = rec.payloads[o.second];
        throw DecodeError(base + stream.size(), "payload of type " + std::to_string(p.type) + " ends after " +
                                                    std::to_string(p.raw.size()) + " bytes, before its total");
    }
    for (Payload& p : rec.payloads) {
        // Documents are always compressed; items and binary data may be.
        bool looksZlib = p.raw.size() >= 2 && static_cast<unsigned char>(p.raw[0]) == 0x78 &&
                         ((static_cast<unsigned char>(p.raw[0]) << 8) | static_cast<unsigned char>(p.raw[1])) % 31 == 0;
        std::string out;
        if (looksZlib && zlib1211kova1::decompressString(p.raw, out, std::size_t(1) << 30)) {
            p.data.swap(out);
            p.inflated = true;
        } else {
            if (p.type == 68) throw DecodeError(base, "a document payload does not inflate");
            p.data = p.raw;
        }
    }
}

Recording decodeRecording(const std::string& bytes) {
    Recording rec;
    vx::ByteReader in(bytes.data(), bytes.size());
    uint8_t first = 0;
    uint64_t n = 0;
    // A package starts with byte 1 and a short encoding-name length; a channel
    // file starts with a record header, whose type is never 1.
    bool package = bytes.size() >= 9 && static_cast<unsigned char>(bytes[0]) == 1;
    if (package) {
        vx::ByteReader peek(bytes.data() + 1, 8);
        peek.u64(n);
        package = n <= 1024;
    }
    if (!package) {
        decodeMessageStream(bytes, 0, rec);
        return rec;
    }
    rec.package = true;
    in.u8(first);
    in.u64(n);
    if (!in.bytes(static_cast<std::size_t>(n), rec.encoding)) throw DecodeError(1, "truncated encoding name");
    std::size_t at = in.pos();
    uint64_t len = 0;
    std::string stream;
    if (!in.u64(len)) throw DecodeError(at, "truncated message-stream length");
    if (len > in.remaining())
        throw DecodeError(at, "message stream claims " + std::to_string(len) + " bytes, " +
                                  std::to_string(in.remaining()) + " left");
    in.bytes(static_cast<std::size_t>(len), stream);
    rec.streamLength = stream.size();
    decodeMessageStream(stream, at + 8, rec);
    if (in.atEnd()) return rec;
    at = in.pos();
    uint8_t zero = 1;
    uint32_t count = 0;
    if (!in.u8(zero) || zero != 0 || !in.u32(count))
        throw DecodeError(at, "bad fast-table section head (expected byte 0 and a count)");
    for (uint32_t i = 0; i < count; ++i) {
        FastTableStream t;
        at = in.pos();
        uint64_t tl = 0;
        if (!in.u64(t.tableId) || !in.u64(tl)) throw DecodeError(at, "truncated fast-table head");
        if (tl > in.remaining())
            throw DecodeError(at, "fast table claims " + std::to_string(tl) + " bytes, " +
                                      std::to_string(in.remaining()) + " left");
        in.bytes(static_cast<std::size_t>(tl), t.stream);
        rec.tables.push_back(std::move(t));
    }
    if (!in.atEnd()) throw DecodeError(in.pos(), std::to_string(in.remaining()) + " unexpected bytes after the last table");
    return rec;
}

}  // namespace vxml
