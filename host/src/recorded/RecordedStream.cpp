/*
 * Splits a byte stream of little-endian records into Records and joins the chunks of chunked
 * message types into Payloads. decode reads each record as a four-byte type and length header,
 * then a body, then padding to a multiple of 8 bytes. Records whose type has a chunk head add
 * their chunk to the one open payload, which must be complete before another chunked payload
 * begins. A complete payload goes through finish, which inflates it under the shared budget and
 * checks type-68 documents with kovaxml. The first error stops decoding and stores a message and
 * an absolute offset in the Stream.
 */
#include "RecordedStream.h"

#include "XmlLimits.h"

namespace kovarecord {
namespace {

// Little-endian reads that fail (return false) instead of passing the end.
class In {
  public:
    // end defaults to the buffer's size; decode also builds readers bounded to one message body.
    In(const std::string& b, std::size_t pos = 0, std::size_t end = std::string::npos)
        : b_(b), pos_(pos), end_(end == std::string::npos ? b.size() : end) {}
    std::size_t pos() const { return pos_; }
    // pos_ never moves past end_, so this cannot wrap.
    std::size_t left() const { return end_ - pos_; }
    template <class T>
    bool get(T& v) {
        if (sizeof(T) > left()) return false;
        uint64_t x = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            x |= static_cast<uint64_t>(static_cast<unsigned char>(b_[pos_ + i])) << (8 * i);
        v = static_cast<T>(x);
        pos_ += sizeof(T);
        return true;
    }
    bool skip(std::size_t n) {
        if (n > left()) return false;
        pos_ += n;
        return true;
    }

  private:
    // Held by reference, so the string must outlive the reader.
    const std::string& b_;
    std::size_t pos_, end_;
};

// Bytes before the chunk in each chunked message type; 0 for the others.
std::size_t chunkHead(uint16_t type) {
    // A nonzero head marks the type as chunked in decode; the head is skipped before the chunk
    // bytes and bounds chunkLength.
    switch (type) {
        case 68:
        case 70:
        case 75:
        case 76:
            return 24;
        case 69:
            return 16;
        default:
            return 0;
    }
}

bool looksZlib(const std::string& s) {
    if (s.size() < 2) return false;
    const unsigned a = static_cast<unsigned char>(s[0]), b = static_cast<unsigned char>(s[1]);
    // Accepts a zlib header: method 8, window field at most 7, and the two bytes as a big-endian
    // number divisible by 31. For example, 78 9C is 30876, which is 31 × 996.
    return (a & 0x0F) == 8 && (a >> 4) <= 7 && ((a << 8) | b) % 31 == 0;
}

bool fail(Stream& out, std::size_t offset, const std::string& why) {
    // Callers return fail(...) directly, since it always returns false. The offset they pass
    // already includes base.
    out.failed = true;
    out.faultOffset = offset;
    out.fault = "at byte " + std::to_string(offset) + ": " + why;
    return false;
}

std::string typeText(uint16_t type) {
    return "type " + std::to_string(type);
}

// Inflates a complete payload (see the rules in the header).
bool finish(Payload& p, zlib1211kova1::InflateBudget& budget, Stream& out, std::size_t at) {
    using zlib1211kova1::Inflated;
    const std::string what =
        "the payload of " + typeText(p.type) + " that starts at byte " + std::to_string(p.offset);
    // A type-68 payload must inflate against its declared uncompressed length and pass the
    // attribute check. Other types are inflated only when they look like zlib.
    if (p.type == 68) {
        const Inflated got = zlib1211kova1::inflateWithin(p.raw, p.data, budget, p.uncompressedLength);
        if (got != Inflated::ok)
            return fail(out, at,
                        what + " (a document) " + zlib1211kova1::describe(got, budget, p.uncompressedLength));
        p.inflated = true;
        std::string reason;
        if (!kovaxml::checkAttributeCount(p.data, reason)) {
            p.data.clear();  // what was refused is not passed on
            p.inflated = false;
            return fail(out, at, what + " (a document): " + reason);
        }
    } else if (looksZlib(p.raw)) {
        const Inflated got = zlib1211kova1::inflateWithin(p.raw, p.data, budget);
        if (got == Inflated::overBudget)
            return fail(out, at, what + " " + zlib1211kova1::describe(got, budget));
        // Any failure other than over-budget leaves the payload uninflated, and its raw bytes are
        // passed on as data.
        p.inflated = got == Inflated::ok;
    }
    // With keepRaw both forms stay. Otherwise data becomes the only copy, and swapping raw with an
    // empty string also frees its capacity.
    if (out.keepRaw) {
        if (!p.inflated) p.data = p.raw;
    } else {
        if (!p.inflated) p.data.swap(p.raw);
        std::string().swap(p.raw);
    }
    return true;
}

}  // namespace

// base is added to every offset, so records and faults give positions in the whole recording when
// stream is one part of it. It returns false at the first fault; records and payloads decoded
// before it stay in out.
bool decode(const std::string& stream, std::size_t base, zlib1211kova1::InflateBudget& budget, Stream& out) {
    In in(stream);
    // An index into out.payloads, or -1 when no payload is open.
    long open = -1;  // the payload whose chunks are arriving
    while (in.left() > 0) {
        Record r;
        const std::size_t start = in.pos();
        r.offset = base + start;
        if (!in.get(r.type) || !in.get(r.length))
            return fail(out, r.offset,
                        "truncated record header (" + std::to_string(stream.size() - start) + " bytes left)");
        if (r.length > in.left())
            return fail(out, r.offset,
                        "record of " + typeText(r.type) + " claims " + std::to_string(r.length) + " bytes, " +
                            std::to_string(in.left()) + " left");
        const std::size_t body = in.pos();
        // m sees only this body, so a message too short for its fields fails instead of reading
        // into the next record.
        In m(stream, body, body + r.length);
        in.skip(r.length);
        const std::size_t used = 4 + static_cast<std::size_t>(r.length);
        // Pads header plus body to a multiple of 8: a length of 10 uses 14 bytes, so 2 padding
        // bytes follow and the next record starts 16 bytes later.
        const std::size_t pad = (8 - used % 8) % 8;
        if (!in.skip(pad)) return fail(out, r.offset, "record padding runs past the end");

        const std::size_t head = chunkHead(r.type);
        switch (r.type) {
            // Type 5 keeps its whole body as text; type 59 keeps nothing beyond the Record header.
            case 5:
                r.text.assign(stream, body, r.length);
                break;
            case 59:
                break;
            case 73: {
                uint32_t n = 0;
                // A 32-bit length prefix, checked against what is left of the body so the text
                // stays inside it.
                if (!m.get(n) || n > m.left()) return fail(out, r.offset, "log text longer than its message");
                r.text.assign(stream, m.pos(), n);
                break;
            }
            case 78: {
                uint64_t v = 0;
                // Reads up to six 64-bit values, then two 32-bit values, then an optional 64-bit
                // value; fewer than eight in all is a fault.
                for (int i = 0; i < 6 && m.get(v); ++i) r.values.push_back(v);
                uint32_t c1 = 0, c2 = 0;
                if (m.get(c1) && m.get(c2)) {
                    r.values.push_back(c1);
                    r.values.push_back(c2);
                    if (m.get(v)) r.values.push_back(v);
                }
                if (r.values.size() < 8) return fail(out, r.offset, "chart-files message too short");
                r.text.assign(stream, body, r.length);
                break;
            }
            case 68:
            case 69:
            case 70:
            case 75:
            case 76: {
                // Every chunked type starts with chunkLength and totalLength. Type 68 then has its
                // uncompressed length, kind and id1, type 69 only id1, and the others id1 and id2.
                bool ok = m.get(r.chunkLength) && m.get(r.totalLength);
                if (r.type == 68)
                    ok = ok && m.get(r.uncompressedLength) && m.get(r.kind) && m.get(r.id1);
                else if (r.type == 69)
                    ok = ok && m.get(r.id1);
                else
                    ok = ok && m.get(r.id1) && m.get(r.id2);
                if (!ok)
                    return fail(out, r.offset, "message of " + typeText(r.type) + " too short for its head");
                // The chunk must fit in the body after the head; a type-69 record of length 116,
                // for example, allows at most 100 chunk bytes.
                if (r.chunkLength > r.length - head)
                    return fail(out, r.offset,
                                "chunk length " + std::to_string(r.chunkLength) + " exceeds the message (" +
                                    std::to_string(r.length - head) + " bytes after the head)");
                break;
            }
            default:
                return fail(out, r.offset, "unknown message " + typeText(r.type));
        }
        // Unchunked records are stored directly and never touch an open payload.
        if (head == 0) {
            out.records.push_back(std::move(r));
            continue;
        }
        if (open >= 0) {
            const Payload& p = out.payloads[static_cast<std::size_t>(open)];
            // A continuing chunk must repeat every identifying field of the chunk that opened the
            // payload.
            const bool continues = p.type == r.type && p.kind == r.kind && p.id1 == r.id1 && p.id2 == r.id2 &&
                                   p.totalLength == r.totalLength &&
                                   p.uncompressedLength == r.uncompressedLength;
            if (!continues)
                return fail(out, r.offset,
                            "a record of " + typeText(r.type) + " stands inside the payload of " +
                                typeText(p.type) + " that starts at byte " + std::to_string(p.offset) + " (" +
                                std::to_string(p.raw.size()) + " of its " + std::to_string(p.totalLength) +
                                " bytes so far)");
        } else {
            Payload p;
            p.offset = r.offset;
            p.type = r.type;
            p.kind = r.kind;
            p.id1 = r.id1;
            p.id2 = r.id2;
            p.totalLength = r.totalLength;
            p.uncompressedLength = r.uncompressedLength;
            out.payloads.push_back(std::move(p));
            open = static_cast<long>(out.payloads.size() - 1);
        }
        Payload& p = out.payloads[static_cast<std::size_t>(open)];
        // raw never grows past totalLength, so this subtraction cannot wrap.
        if (r.chunkLength > p.totalLength - p.raw.size())
            return fail(out, r.offset,
                        "chunks add up to more than the payload's total length of " +
                            std::to_string(p.totalLength) + " bytes");
        // Only chunkLength bytes after the head are taken; any further body bytes are ignored.
        p.raw.append(stream, body + head, r.chunkLength);
        ++p.chunks;
        // The payload completes when its bytes reach totalLength. The completing record gets the
        // payload's index, and the next chunked record opens a new payload.
        if (p.raw.size() == p.totalLength) {
            r.payload = open;
            open = -1;
            if (!finish(p, budget, out, r.offset)) return false;
        }
        out.records.push_back(std::move(r));
    }
    // A payload still open when the bytes run out is a fault, reported at the stream's end.
    if (open >= 0) {
        const Payload& p = out.payloads[static_cast<std::size_t>(open)];
        return fail(out, base + stream.size(),
                    "the stream ends inside the payload of " + typeText(p.type) + " that starts at byte " +
                        std::to_string(p.offset) + " (" + std::to_string(p.raw.size()) + " of its " +
                        std::to_string(p.totalLength) + " bytes)");
    }
    return true;
}

}  // namespace kovarecord
