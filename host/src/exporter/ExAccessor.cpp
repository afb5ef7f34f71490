// Exporter library: the exporter object, the decoder of recorded message
// streams and the native output file.
#include "ExAccessor.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "ChartBase.h"
#include "ExporterInternal.h"
#include "FetchFile.h"
#include "KovaZlib.h"
#include "RecordedStream.h"
#include "XmlLimits.h"
#include "VxFile.h"

namespace {

// Factory set through setExAccessorMaker; null means CreateInstance builds a plain ExAccessor.
std::atomic<kovahost::ExAccessorMaker> gMaker{nullptr};

// Little-endian reader over a byte string; every get fails (returns false)
// instead of reading past the end.
class Reader {
  public:
    // Reads the window [pos, end) of b, where an end of npos means the string's end; the string is
    // held by reference and must outlive the reader.
    Reader(const std::string& b, std::size_t pos = 0, std::size_t end = std::string::npos)
        : b_(b), pos_(pos), end_(end == std::string::npos ? b.size() : end) {}
    std::size_t pos() const { return pos_; }
    // Bytes still readable in the window; every get compares its size against this first.
    std::size_t left() const { return end_ - pos_; }
    bool u8(uint8_t& v) { return fixed(v, 1); }
    bool u16(uint16_t& v) { return fixed(v, 2); }
    bool u32(uint32_t& v) { return fixed(v, 4); }
    bool u64(uint64_t& v) { return fixed(v, 8); }
    bool bytes(std::size_t n, std::string& out) {
        if (n > left()) return false;
        out.assign(b_, pos_, n);
        pos_ += n;
        return true;
    }
    bool skip(std::size_t n) {
        if (n > left()) return false;
        pos_ += n;
        return true;
    }
    // A 4-byte little-endian length, then that many bytes: 03 00 00 00 'a' 'b' 'c' gives "abc"; a
    // length beyond the window fails.
    bool string32(std::string& out) {
        uint32_t n = 0;
        return u32(n) && bytes(n, out);
    }

  private:
    template <class T>
    bool fixed(T& v, std::size_t n) {
        if (n > left()) return false;
        uint64_t x = 0;
        for (std::size_t i = 0; i < n; ++i)
            x |= static_cast<uint64_t>(static_cast<unsigned char>(b_[pos_ + i])) << (8 * i);
        v = static_cast<T>(x);
        pos_ += n;
        return true;
    }
    const std::string& b_;
    std::size_t pos_, end_;
};

// Writes the low n bytes of v, lowest first; higher bits are dropped, so put(out, 0x1234, 1)
// writes only 0x34.
void put(std::string& out, uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Counterpart of Reader::string32: a 4-byte length, then the bytes.
void putString(std::string& out, const std::string& s) {
    put(out, s.size(), 4);
    out += s;
}

// Prefix for reader errors naming the byte offset reached, e.g. "at byte 12: ".
std::string at(std::size_t offset) {
    return "at byte " + std::to_string(offset) + ": ";
}

// Decodes the records of a message stream into doc through the reader that
// `vxml dump` and `vxml render` use too; returns "" or the fault. What was
// read before a fault stays in doc.
std::string decodeStream(const std::string& stream, ExOutputDocument& doc) {
    // keepRaw is off, and the inflate budget is built from the stream's length.
    kovarecord::Stream s;
    s.keepRaw = false;
    zlib1211kova1::InflateBudget budget(stream.size());
    kovarecord::decode(stream, 0, budget, s);
    // Records map to doc in stream order: type 5 sets the version text, 59 counts a document
    // start, 73 adds a log text and 78 adds an item of that type; any other record with a payload
    // adds a document when the payload type is 68, else an item.
    for (kovarecord::Record& r : s.records) {
        switch (r.type) {
            case 5:
                doc.versionText = std::move(r.text);
                break;
            case 59:
                ++doc.documentStarts;
                break;
            case 73:
                doc.logTexts.push_back(std::move(r.text));
                // The log text's position is the number of documents decoded so far, which keeps
                // it in order among them.
                doc.logPositions.push_back(static_cast<uint32_t>(doc.documents.size()));
                break;
            case 78: {
                ExOutputDocument::Item item;
                item.type = r.type;
                item.data = std::move(r.text);
                doc.items.push_back(std::move(item));
                break;
            }
            default: {
                // A record without a payload (negative index) adds nothing.
                if (r.payload < 0) break;
                kovarecord::Payload& p = s.payloads[static_cast<std::size_t>(r.payload)];
                if (p.type == 68) {
                    ExOutputDocument::Document d;
                    d.kind = p.kind;
                    d.id = p.id1;
                    d.xml = std::move(p.data);
                    doc.documents.push_back(std::move(d));
                } else {
                    ExOutputDocument::Item item;
                    item.type = p.type;
                    item.id1 = p.id1;
                    item.id2 = p.id2;
                    item.inflated = p.inflated;
                    item.data = std::move(p.data);
                    doc.items.push_back(std::move(item));
                }
            }
        }
    }
    return s.failed ? s.fault : std::string();
}

const char kMagic[8] = {'V', 'X', 'N', 'A', 'T', 'I', 'V', 'E'};
const char kEndMark[4] = {'V', 'X', 'E', 'N'};
// Version 2 gives each log text its place among the documents; version 1
// files are still read, their log texts placed after the last document.
constexpr uint32_t kNativeVersion = 2;

// Layout, all integers little-endian: magic, version, flags byte (bit 0 pivoting), encoding,
// version text, document starts, the documents, the items, the log texts with their positions, end
// mark; ReadOutputDocument reads them back in the same order.
std::string encodeNative(const ExOutputDocument& d) {
    std::string out(kMagic, sizeof kMagic);
    put(out, kNativeVersion, 4);
    put(out, d.allowPivoting ? 1 : 0, 1);
    putString(out, d.encoding);
    putString(out, d.versionText);
    put(out, d.documentStarts, 4);
    put(out, d.documents.size(), 4);
    for (const auto& doc : d.documents) {
        put(out, doc.kind, 4);
        put(out, doc.id, 8);
        putString(out, doc.xml);
    }
    put(out, d.items.size(), 4);
    for (const auto& item : d.items) {
        put(out, item.type, 2);
        put(out, item.inflated ? 1 : 0, 1);
        put(out, item.id1, 8);
        put(out, item.id2, 8);
        putString(out, item.data);
    }
    put(out, d.logTexts.size(), 4);
    for (std::size_t i = 0; i < d.logTexts.size(); ++i) {
        // A log text without a recorded position goes after the last document.
        put(out, i < d.logPositions.size() ? d.logPositions[i] : d.documents.size(), 4);
        putString(out, d.logTexts[i]);
    }
    out.append(kEndMark, sizeof kEndMark);
    return out;
}

}  // namespace

namespace kovaexport {

// An empty path takes the writer's reason as it is; any other failure gets "cannot write " in
// front.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    std::string reason;
    if (vxio::replaceFile(path, bytes, &reason)) return true;
    error = path.empty() ? reason : "cannot write " + reason;
    return false;
}

}  // namespace kovaexport

ExAccessor::ExAccessor() = default;
ExAccessor::~ExAccessor() = default;

// A registered maker wins; otherwise a plain instance, which is null when allocation fails because
// of nothrow.
ExAccessor* ExAccessor::CreateInstance() {
    if (kovahost::ExAccessorMaker maker = gMaker.load()) return maker();
    return new (std::nothrow) ExAccessor;
}

// Keeps the reason for getError, logs it, and returns false so callers can return fail(...)
// directly.
bool ExAccessor::fail(const std::string& error) {
    error_ = error;
    ChartBase::printDebugInfo("ExAccessor: " + error);
    return false;
}

std::string ExAccessor::getError() {
    return error_;
}

// The previous document is dropped first, and haveDocument_ is set even when decoding fails;
// streamError_ then keeps WriteOutputDocumentFile and ExportOutput refusing until a stream decodes
// cleanly.
bool ExAccessor::CreateOutputDocument(const std::string& stream, const std::string& encoding) {
    try {
        doc_ = ExOutputDocument();
        doc_.encoding = encoding;
        haveDocument_ = true;
        streamError_ = decodeStream(stream, doc_);
        if (!streamError_.empty()) return fail("the recorded output cannot be read: " + streamError_);
        return true;
    } catch (const std::exception& e) {
        streamError_ = e.what();
        return fail(std::string("the recorded output cannot be read: ") + e.what());
    }
}

// Checks run in order (native format, a document given, a clean decode); allowPivoting is stored
// into doc_, so the written flag byte follows this call.
bool ExAccessor::WriteOutputDocumentFile(const std::string& path, bool allowPivoting, bool nativeFormat) {
    try {
        if (!nativeFormat) return fail("only the native output document can be written without a request");
        if (!haveDocument_) return fail("no output document: the recorded output was not given");
        if (!streamError_.empty()) return fail("the recorded output cannot be read: " + streamError_);
        doc_.allowPivoting = allowPivoting;
        std::string error;
        if (!kovaexport::writeFileAtomically(path, encodeNative(doc_), error)) return fail(error);
        return true;
    } catch (const std::exception& e) {
        return fail(std::string("cannot write the output document: ") + e.what());
    }
}

// A null table removes the id's entry; a non-null one adds or replaces it. The map holds the
// pointer, so the table must outlive the exports that use it.
void ExAccessor::AddTable(uint64_t tableId, const OmPivotTable* table) {
    if (table)
        tables_[tableId] = table;
    else
        tables_.erase(tableId);
}

// Each call clears the previous response first; exportRequest may fill it even when it fails.
bool ExAccessor::ExportOutput(const std::string& request) {
    try {
        if (!haveDocument_) return fail("no output document: the recorded output was not given");
        if (!streamError_.empty()) return fail("the recorded output cannot be read: " + streamError_);
        std::string error;
        kovarender::RenderInput input;
        input.document = &doc_;
        input.tables = tables_;
        response_.clear();
        if (!kovaexport::exportRequest(request, input, error, &response_)) return fail(error);
        return true;
    } catch (const std::exception& e) {
        return fail(std::string("export failed: ") + e.what());
    }
}

// out is reset first, and each fault names the byte offset reached; version 1 and the current
// version are read, anything else is refused.
bool ExAccessor::ReadOutputDocument(const std::string& bytes, ExOutputDocument& out, std::string& error) {
    out = ExOutputDocument();
    Reader r(bytes);
    std::string magic;
    uint32_t version = 0, count = 0;
    uint8_t flags = 0;
    auto bad = [&](const char* what) {
        error = "not a native output document: " + at(r.pos()) + what;
        return false;
    };
    if (!r.bytes(sizeof kMagic, magic) || magic != std::string(kMagic, sizeof kMagic)) return bad("no magic");
    if (!r.u32(version)) return bad("truncated");
    if (version != 1 && version != kNativeVersion) return bad("unknown version");
    if (!r.u8(flags) || !r.string32(out.encoding) || !r.string32(out.versionText) ||
        !r.u32(out.documentStarts))
        return bad("truncated head");
    out.allowPivoting = (flags & 1) != 0;
    // Each count is checked against the smallest entry it can stand for.
    if (!r.u32(count) || count > r.left() / 16) return bad("bad document count");
    for (uint32_t i = 0; i < count; ++i) {
        ExOutputDocument::Document d;
        uint64_t id = 0;
        if (!r.u32(d.kind) || !r.u64(id) || !r.string32(d.xml)) return bad("truncated document");
        std::string reason;
        // Each document's XML goes through the same attribute-count check the request parser
        // applies.
        if (!kovaxml::checkAttributeCount(d.xml, reason)) {
            error = "not a native output document: document " + std::to_string(i) + ": " + reason;
            return false;
        }
        d.id = id;
        out.documents.push_back(std::move(d));
    }
    // An item takes at least 23 bytes: type 2, flag 1, two ids of 8 each, data length 4.
    if (!r.u32(count) || count > r.left() / 23) return bad("bad item count");
    for (uint32_t i = 0; i < count; ++i) {
        ExOutputDocument::Item item;
        uint8_t inflated = 0;
        if (!r.u16(item.type) || !r.u8(inflated) || !r.u64(item.id1) || !r.u64(item.id2) ||
            !r.string32(item.data))
            return bad("truncated item");
        item.inflated = inflated != 0;
        out.items.push_back(std::move(item));
    }
    // A version 1 log entry is only a length (4 bytes); later versions add a 4-byte position,
    // giving 8.
    const std::size_t logEntry = version == 1 ? 4 : 8;
    if (!r.u32(count) || count > r.left() / logEntry) return bad("bad log text count");
    uint32_t last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // In version 1 every log text keeps this default and so goes after the last document.
        uint32_t position = static_cast<uint32_t>(out.documents.size());
        if (version != 1) {
            if (!r.u32(position)) return bad("truncated log text");
            // Log texts stand in recording order, each among the documents.
            if (position > out.documents.size() || position < last) return bad("bad log text position");
            last = position;
        }
        std::string t;
        if (!r.string32(t)) return bad("truncated log text");
        out.logTexts.push_back(std::move(t));
        out.logPositions.push_back(position);
    }
    std::string end;
    if (!r.bytes(sizeof kEndMark, end) || end != std::string(kEndMark, sizeof kEndMark))
        return bad("no end mark");
    // Trailing bytes are refused, so a file must end exactly at the end mark.
    if (r.left() != 0) return bad("bytes after the end mark");
    return true;
}

bool ExAccessor::ReadOutputDocumentFile(const std::string& path, ExOutputDocument& out, std::string& error) {
    // The cap matches what a recording may inflate to (KovaZlib.h).
    std::string bytes, reason;
    if (!FetchFile::read(path, zlib1211kova1::InflateBudget::kAbsolute, bytes, reason)) {
        error = "cannot read " + path + ": " + reason;
        return false;
    }
    return ReadOutputDocument(bytes, out, error);
}

namespace kovahost {
// Registers the factory CreateInstance uses; null restores the plain ExAccessor.
void setExAccessorMaker(ExAccessorMaker maker) {
    gMaker.store(maker);
}
}  // namespace kovahost
