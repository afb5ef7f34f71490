// The one reader of recorded message streams (the records the library puts
// on its channel, in a recording or a channel file). `vxml dump`, `vxml
// render` and the exporter all decode through it, so what one refuses the
// others refuse, for the same reason and at the same byte.
//
// Rules (any break is a fault at the offset of the record that broke it):
//   - a record is a type and a length (two 16-bit words) and that many
//     bytes, padded to 8 bytes;
//   - the known types are 5 (version), 59 (document start), 68 (document),
//     69 (binary data), 70 (item), 73 (log text), 75 (PMML), 76 (statistics
//     XML) and 78 (chart files); any other type is refused;
//   - 68, 69, 70, 75 and 76 carry a payload in chunks. The chunks of one
//     payload come one after another with the same head (type, kind, ids,
//     total length and, for documents, uncompressed length); other records
//     may stand between them, another payload's chunks may not. Chunks never
//     add up to more than their total, and the stream does not end inside a
//     payload;
//   - a document (68) is a zlib stream that inflates to exactly its declared
//     uncompressed length; the other payloads are inflated when they start
//     with a zlib header and inflate cleanly;
//   - everything one stream inflates is spent from one InflateBudget
//     (KovaZlib.h); a payload that would pass it is a fault;
//   - a document's XML holds no element with more than kovaxml::kMaxAttributes
//     attributes (XmlLimits.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KovaZlib.h"

namespace kovarecord {

struct Record {
    std::size_t offset = 0;  // of the record header in the input
    uint16_t type = 0;
    uint16_t length = 0;
    // Decoded head of chunked messages.
    uint32_t chunkLength = 0, totalLength = 0, uncompressedLength = 0, kind = 0;
    uint64_t id1 = 0, id2 = 0;
    std::string text;              // version text, log text; the chart-files message as sent
    std::vector<uint64_t> values;  // chart-files message: five values, 0, counts, first value
    long payload = -1;             // the payload this record completes, if any
};

struct Payload {
    std::size_t offset = 0;  // of its first record
    uint16_t type = 0;
    uint32_t kind = 0;  // document kind (type 68)
    uint64_t id1 = 0, id2 = 0;
    uint32_t totalLength = 0, uncompressedLength = 0;
    std::size_t chunks = 0;
    std::string raw;   // reassembled bytes as sent
    std::string data;  // inflated when the payload is a zlib stream, else raw
    bool inflated = false;
};

struct Stream {
    std::vector<Record> records;
    std::vector<Payload> payloads;
    bool keepRaw = true;  // false: payloads drop `raw` once inflated (saves memory)
    // The fault, when decoding stopped at one; what came before it is kept.
    bool failed = false;
    std::size_t faultOffset = 0;
    std::string fault;  // "at byte N: reason"
};

// Decodes `stream` (whose first byte stands at baseOffset of the input) into
// `out`, appending. Returns false at the first fault (out.failed set).
bool decode(const std::string& stream, std::size_t baseOffset, zlib1211kova1::InflateBudget& budget,
            Stream& out);

}  // namespace kovarecord
