/*
 * Reads a recording file in one pass. A package holds a marker byte, an encoding name, a
 * length-prefixed message stream and an optional fast-table section; any other file is read whole
 * as a bare message stream. Message records go through kovarecord::decode with one inflation
 * budget sized to the input. A fault is stored in the Recording with its byte offset and stops the
 * read, keeping what came before it. The throwing wrappers turn that stored fault into a
 * DecodeError.
 */
#include "Recording.h"

#include "common/Bytes.h"

namespace vxml {
namespace {

// Returns false so that callers can return the fault in one statement.
bool fault(Recording& rec, std::size_t offset, const std::string& why) {
    rec.failed = true;
    rec.faultOffset = offset;
    rec.fault = "at byte " + std::to_string(offset) + ": " + why;
    return false;
}

bool messages(const std::string& stream, std::size_t base, zlib1211kova1::InflateBudget& budget,
              Recording& rec) {
    // The vectors are swapped in and back out, so decode adds to what rec already holds without
    // copying it, and partial results survive a failure.
    kovarecord::Stream s;
    s.records.swap(rec.records);
    s.payloads.swap(rec.payloads);
    const bool ok = kovarecord::decode(stream, base, budget, s);
    rec.records.swap(s.records);
    rec.payloads.swap(s.payloads);
    if (!ok) {
        rec.failed = true;
        rec.faultOffset = s.faultOffset;
        rec.fault = s.fault;
    }
    return ok;
}

}  // namespace

void decodeMessageStream(const std::string& stream, std::size_t base, Recording& rec) {
    zlib1211kova1::InflateBudget budget(stream.size());
    // DecodeError adds "at byte N: " itself, so only the text after the first ": " is passed on.
    if (!messages(stream, base, budget, rec))
        throw DecodeError(rec.faultOffset, rec.fault.substr(rec.fault.find(": ") + 2));
}

bool decodeRecordingPartly(const std::string& bytes, Recording& rec) {
    zlib1211kova1::InflateBudget budget(bytes.size());
    vx::ByteReader in(bytes.data(), bytes.size());
    uint8_t first = 0;
    uint64_t n = 0;
    // A package starts with byte 1 and a short encoding-name length; a channel
    // file starts with a record header, whose type is never 1.
    bool package = bytes.size() >= 9 && static_cast<unsigned char>(bytes[0]) == 1;
    // An encoding-name length above 1024 makes the file count as a channel file instead.
    if (package) {
        vx::ByteReader peek(bytes.data() + 1, 8);
        peek.u64(n);
        package = n <= 1024;
    }
    if (!package) return messages(bytes, 0, budget, rec);
    rec.package = true;
    in.u8(first);
    in.u64(n);
    if (!in.bytes(static_cast<std::size_t>(n), rec.encoding)) return fault(rec, 1, "truncated encoding name");
    std::size_t at = in.pos();
    uint64_t len = 0;
    std::string stream;
    if (!in.u64(len)) return fault(rec, at, "truncated message-stream length");
    if (len > in.remaining())
        return fault(rec, at,
                     "message stream claims " + std::to_string(len) + " bytes, " +
                         std::to_string(in.remaining()) + " left");
    in.bytes(static_cast<std::size_t>(len), stream);
    rec.streamLength = stream.size();
    // Stream offsets start at at + 8, just past the length, so faults name positions in the whole
    // file: with a 5-byte name, at is 14 and the stream begins at byte 22.
    if (!messages(stream, at + 8, budget, rec)) return false;
    // Frees the stream's copy before the tables are read.
    std::string().swap(stream);
    if (in.atEnd()) return true;
    at = in.pos();
    uint8_t zero = 1;
    uint32_t count = 0;
    // Section layout: byte 0 and a 32-bit count, then for each table an id, a 64-bit length and
    // that many bytes.
    if (!in.u8(zero) || zero != 0 || !in.u32(count))
        return fault(rec, at, "bad fast-table section head (expected byte 0 and a count)");
    for (uint32_t i = 0; i < count; ++i) {
        FastTableStream t;
        at = in.pos();
        uint64_t tl = 0;
        if (!in.u64(t.tableId) || !in.u64(tl)) return fault(rec, at, "truncated fast-table head");
        if (tl > in.remaining())
            return fault(rec, at,
                         "fast table claims " + std::to_string(tl) + " bytes, " +
                             std::to_string(in.remaining()) + " left");
        in.bytes(static_cast<std::size_t>(tl), t.stream);
        rec.tables.push_back(std::move(t));
    }
    // Any bytes left after the counted tables are a fault.
    if (!in.atEnd())
        return fault(rec, in.pos(),
                     std::to_string(in.remaining()) + " unexpected bytes after the last table");
    return true;
}

Recording decodeRecording(const std::string& bytes) {
    Recording rec;
    if (!decodeRecordingPartly(bytes, rec))
        throw DecodeError(rec.faultOffset, rec.fault.substr(rec.fault.find(": ") + 2));
    return rec;
}

}  // namespace vxml
