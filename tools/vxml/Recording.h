// Decoding of recordings (the GetData package) and channel files (bare
// message records): records, reassembled payloads and fast-table streams.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vxml {

// Where and why a recording could not be decoded.
struct DecodeError : std::runtime_error {
    DecodeError(std::size_t offset, const std::string& what)
        : std::runtime_error("at byte " + std::to_string(offset) + ": " + what), offset(offset) {}
    std::size_t offset;
};

struct MessageRecord {
    std::size_t offset = 0;  // of the record header in the file
    uint16_t type = 0;
    uint16_t length = 0;
    std::string bytes;       // the message as sent (length bytes)
    // Decoded head of chunked messages.
    uint32_t chunkLength = 0, totalLength = 0, uncompressedLength = 0, kind = 0;
    uint64_t id1 = 0, id2 = 0;
    std::string text;        // version text, log text
    std::vector<uint64_t> values;  // chart-files message: five values, 0, counts, first value
};

struct Payload {
    uint16_t type = 0;
    uint32_t kind = 0;       // document kind (type 68)
    uint64_t id1 = 0, id2 = 0;
    uint32_t uncompressedLength = 0;
    std::size_t chunks = 0;
    std::string raw;         // reassembled bytes as sent
    std::string data;        // inflated when the payload is a zlib stream, else raw
    bool inflated = false;
};

struct FastTableStream {
    uint64_t tableId = 0;
    std::string stream;
};

struct Recording {
    bool package = false;    // a GetData package (else a channel file)
    std::string encoding;
    std::size_t streamLength = 0;
    std::vector<MessageRecord> records;
    std::vector<Payload> payloads;
    std::vector<FastTableStream> tables;
};

// Decodes a whole file; throws DecodeError for truncated or corrupt input.
Recording decodeRecording(const std::string& bytes);
// Decodes the records of a message stream (also used for channel files).
void decodeMessageStream(const std::string& stream, std::size_t baseOffset, Recording& into);

}  // namespace vxml
