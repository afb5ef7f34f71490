// Chart-utility library: the data processor that collects a visualization's
// data source (named variables holding one value per row) and hands it out
// as one compressed data stream.
//
// Data stream (all integers little-endian):
//   4 bytes  "VDP1"
//   u32      length of the body before compression
//   ...      the body as one zlib stream (RFC 1950)
// Body:
//   u32 number of sources; for each source:
//     string name; u32 row count; u32 number of variables; for each variable:
//       string name; u8 flags; then
//       flags & 1: one tag byte per row: 0 no value, 1 number, 2 string
//                  (without it every row holds a value: a string when
//                  flags & 4, else a number);
//       flags & 4: varint count of distinct strings, then each string;
//       then, for each row that holds a value, in row order: a number as a
//       zigzag varint when flags & 2 (every number of the variable is an
//       integer of at most 53 bits), else as an 8-byte IEEE double; a
//       string as the varint index of its distinct string.
//   A string is a varint byte length and its UTF-8 bytes. Varints are
//   unsigned LEB128 (7 bits per byte, low bits first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VarDataProcessor {
  public:
    // Filled by AddVariable; later calls that take it skip the name lookup.
    struct _varinfo {
        std::string source;
        std::string name;
        int32_t sourceIndex = -1;
        int32_t variableIndex = -1;
    };

    // The highest row a variable accepts, plus one.
    static constexpr uint32_t kMaxRows = 1u << 30;

    VarDataProcessor();
    ~VarDataProcessor();
    VarDataProcessor(const VarDataProcessor&) = delete;
    VarDataProcessor& operator=(const VarDataProcessor&) = delete;

    // Declares a source; `rows` is a capacity hint only (nothing is reserved
    // for it beyond a small bound, since it may be the product of a table's
    // sizes). Declaring a source again keeps it.
    bool AddDataSource(const std::string& name, uint64_t rows);
    // Declares a variable of a source (again: the existing one) and fills info.
    bool AddVariable(const std::string& source, const std::string& name, _varinfo& info);
    bool AddVariable(const std::string& source, const std::string& name);
    // Sets rows first .. first + count - 1 of the variable to `value`.
    bool InitializeVariableValueRange(const std::string& source, const std::string& name, double value,
                                      uint32_t first, uint32_t count);
    bool SetVariableValue(const _varinfo& info, uint32_t row, double value);
    bool SetStringVariableValue(const _varinfo& info, uint32_t row, const std::string& utf8);
    // Repeated texts: the index of the text among the variable's distinct
    // strings (added when new; -1 for an unknown variable), and a row set to
    // the string of an index InternString gave.
    int64_t InternString(const _varinfo& info, const std::string& utf8);
    bool SetStringIndex(const _varinfo& info, uint32_t row, uint32_t index);
    // Rows first .. first + count - 1 at once: the same as `count` calls of
    // SetVariableValue (or SetStringIndex), one row after the other, for a
    // writer whose rows are too many for a call each.
    bool SetVariableValues(const _varinfo& info, uint32_t first, const double* values, std::size_t count);
    bool SetStringIndexes(const _varinfo& info, uint32_t first, const uint32_t* indexes, std::size_t count);
    // Makes room for `rows` rows in every variable of the source, present and
    // future (a caller that knows its row count saves the regrowth).
    bool ReserveRows(const std::string& source, uint32_t rows);
    // By name, in the first source that has the variable.
    bool SetVariableValue(const std::string& name, uint32_t row, double value);
    bool SetStringVariableValue(const std::string& name, uint32_t row, const std::string& utf8);

    // The data stream in a block from malloc (the caller frees it); null
    // with size 0 when nothing was declared or compression failed.
    char* GetDataStream(unsigned int& size) const;

    // Read access (tests and tools).
    enum ValueKind { kNone = 0, kNumber = 1, kString = 2 };
    std::size_t SourceCount() const;
    uint32_t RowCount(const std::string& source) const;
    std::vector<std::string> VariableNames(const std::string& source) const;
    ValueKind Kind(const std::string& source, const std::string& name, uint32_t row) const;
    double Number(const std::string& source, const std::string& name, uint32_t row) const;
    std::string String(const std::string& source, const std::string& name, uint32_t row) const;
    // Heap bytes held by the values (capacity), for memory figures.
    std::size_t MemoryUsage() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> d_;
};
