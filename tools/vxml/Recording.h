// Decoding of recordings (the GetData package) and channel files (bare
// message records): records, reassembled payloads and fast-table streams.
// The message records go through the one reader the exporter uses too
// (RecordedStream.h), with one inflation budget for the whole file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordedStream.h"

namespace vxml {

// Where and why a recording could not be decoded.
struct DecodeError : std::runtime_error {
    DecodeError(std::size_t offset, const std::string& what)
        : std::runtime_error("at byte " + std::to_string(offset) + ": " + what), offset(offset) {}
    std::size_t offset;
};

using MessageRecord = kovarecord::Record;
using Payload = kovarecord::Payload;

struct FastTableStream {
    uint64_t tableId = 0;
    std::string stream;
};

struct Recording {
    bool package = false;  // a GetData package (else a channel file)
    std::string encoding;
    std::size_t streamLength = 0;
    std::vector<MessageRecord> records;
    std::vector<Payload> payloads;
    std::vector<FastTableStream> tables;
    // Set when decoding stopped at a fault: the parts above hold what was
    // read before it.
    bool failed = false;
    std::size_t faultOffset = 0;
    std::string fault;  // "at byte N: reason"
};

// Decodes a whole file as far as it can; false when it stopped at a fault.
bool decodeRecordingPartly(const std::string& bytes, Recording& into);
// Decodes a whole file; throws DecodeError for truncated or corrupt input.
Recording decodeRecording(const std::string& bytes);
// Decodes the records of a message stream (also used for channel files);
// throws DecodeError at a fault.
void decodeMessageStream(const std::string& stream, std::size_t baseOffset, Recording& into);

}  // namespace vxml
