// Cell records: the binary form of one host cell. SerializeCellText writes
// them (one visit operation per cell class); CellCodec holds the state both
// directions share and reads them back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OmCellText.h"
#include "common/Bytes.h"

namespace vx {
namespace stream {

// Type codes of cell records.
enum CellCode : uint8_t {
    kCodeComposite = 0,
    kCodeNumber = 1,
    kCodeNumDataValue = 2,
    kCodeString = 3,
    kCodeStringDataValue = 4,
    kCodeVariable = 5,
    kCodeStringUTF8 = 6,
};

constexpr uint8_t kPresent = '1';
constexpr uint8_t kAbsent = 'X';

// The 32-bit format word of a record, and the host format rebuilt from it.
uint32_t formatWord(const OmFormatSpec& f);
OmFormatSpec formatFromWord(uint32_t w, uint8_t extendedType);

// Thrown inside the readers; the public calls turn it into "no result" and
// a reason.
struct StreamError {
    std::string reason;
};

// A bounds-checked input that throws StreamError naming what it was reading.
class Input {
  public:
    Input(const void* data, std::size_t size, bool swapped) : r_(data, size, swapped) {}
    uint8_t u8(const char* what) {
        uint8_t v;
        if (!r_.u8(v)) truncated(what);
        return v;
    }
    uint16_t u16(const char* what) {
        uint16_t v;
        if (!r_.u16(v)) truncated(what);
        return v;
    }
    uint32_t u32(const char* what) {
        uint32_t v;
        if (!r_.u32(v)) truncated(what);
        return v;
    }
    uint64_t u64(const char* what) {
        uint64_t v;
        if (!r_.u64(v)) truncated(what);
        return v;
    }
    float f32(const char* what) {
        float v;
        if (!r_.f32(v)) truncated(what);
        return v;
    }
    double f64(const char* what) {
        double v;
        if (!r_.f64(v)) truncated(what);
        return v;
    }
    std::string str(const char* what) {
        std::string s;
        str(what, s);
        return s;
    }
    void str(const char* what, std::string& s) {
        const std::size_t at = r_.pos();
        uint32_t n;
        if (!r_.u32(n)) truncated(what);
        if (n > r_.remaining())
            fail(std::string(what) + ": a string of " + std::to_string(n) + " bytes at byte " +
                 std::to_string(at) + " runs past the end of the stream");
        r_.bytes(n, s);
    }
    void skip(std::size_t n, const char* what) {
        if (n > r_.remaining())
            fail(std::string(what) + ": " + std::to_string(n) + " bytes to skip at byte " +
                 std::to_string(r_.pos()) + " run past the end of the stream");
        r_.skip(n);
    }
    // A count of items of at least `minBytes` each must fit in what is left,
    // so that no loop or reservation ever follows a count the bytes cannot hold.
    uint32_t count(const char* what, std::size_t minBytes) {
        const std::size_t at = r_.pos();
        const uint32_t n = u32(what);
        if (minBytes && n > r_.remaining() / minBytes)
            fail(std::string(what) + ": count " + std::to_string(n) + " at byte " + std::to_string(at) +
                 " exceeds the bytes left");
        return n;
    }
    [[noreturn]] void fail(const std::string& reason) { throw StreamError{reason}; }
    [[noreturn]] void truncated(const char* what) {
        fail(std::string("truncated at byte ") + std::to_string(r_.pos()) + " reading " + what);
    }
    // The next byte without reading it; 0 at the end.
    uint8_t peek() const { return r_.remaining() ? r_.data()[r_.pos()] : 0; }
    std::size_t pos() const { return r_.pos(); }
    std::size_t remaining() const { return r_.remaining(); }
    bool swapped() const { return r_.swapped(); }
    void setSwap(bool s) { r_.setSwap(s); }

  private:
    ByteReader r_;
};

// The state of one side of the cell-record format.
class CellCodec {
  public:
    // Writing: records are appended to `out`.
    explicit CellCodec(std::string& out) : out_(&out), w_(out) {}
    // Reading records of stream `version` from `in`.
    CellCodec(Input& in, uint32_t version) : in_(&in), w_(scratch_), version_(version) {}

    // Writing, used by SerializeCellText: the header of a record.
    void writeHeader(const OmCellText& cell, uint8_t code, const std::string* displayText,
                     const std::string* extraText, uint8_t extendedType);
    ByteWriter& writer() { return w_; }
    // Eight bytes (a cell's linear index) to write before the next record,
    // so that a small record and its index go out in one append.
    void setPrefix(uint64_t v) {
        prefix_ = v;
        hasPrefix_ = true;
    }
    // Writes a pending prefix into `buf` (LE); returns the bytes used.
    std::size_t takePrefix(char* buf) {
        if (!hasPrefix_) return 0;
        hasPrefix_ = false;
        for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>(prefix_ >> (8 * i));
        return 8;
    }
    std::string& out() { return *out_; }

    // Reading: one record, nested `depth` levels inside composites.
    std::unique_ptr<OmCellText> readCell(int depth = 0);

  private:
    struct Header;
    void readHeader(Header& h);
    std::unique_ptr<OmCellText> readPayload(uint8_t code, Header& h, int depth);
    void readArguments(OmComposite& c, uint32_t count, int depth);
    static void apply(const Header& h, OmCellText& cell);

    std::string* out_ = nullptr;
    Input* in_ = nullptr;
    uint64_t prefix_ = 0;
    bool hasPrefix_ = false;
    std::string scratch_;
    ByteWriter w_;
    uint32_t version_ = 3;
};

// The writing visitor: one record per visited cell.
class SerializeCellText : public OmCellText::Visitor {
  public:
    explicit SerializeCellText(CellCodec* codec) : codec_(codec) {}
    void Visit(const OmComposite& cell) override;
    void Visit(const OmStringDataValue& cell) override;
    void Visit(const OmNumDataValue& cell) override;
    void Visit(const OmVariable& cell) override;
    void Visit(const OmStringCellUTF8& cell) override;
    void Visit(const OmStringCell& cell) override;
    void Visit(const OmNumber& cell) override;

  private:
    void writeArgument(const OmCompositeArg& arg);
    CellCodec* codec_;
};

}  // namespace stream
}  // namespace vx
