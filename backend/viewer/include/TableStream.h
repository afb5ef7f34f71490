// The binary table stream: the compact, uncompressed form of a whole host
// pivot table, and the cell records it is made of.
//
// Writing prepares the table first (row-category styling, layer location and
// the host adapter's per-cell styles) and then writes stream version 3 in
// little-endian order. Reading takes either byte order; version 2 streams carry
// no extension block 4, and cell records of versions below 2 carry the older
// meta block; the version is not otherwise checked. It never reads past its
// buffer and gives no table (with a reason) for a truncated, corrupt or
// hostile stream, in time and memory bounded by the stream's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OmCellText;
class OmPivotTable;

namespace vx {

// The version the writer writes.
constexpr uint32_t kTableStreamVersion = 3;
// Streams shorter than this are not tables.
constexpr std::size_t kMinTableStreamSize = 50;
// How deep composites (with their repeat lists) and category trees may nest
// in a stream that is read.
constexpr int kMaxStreamNesting = 1000;
// How many dimensions a table read from a stream may have.
constexpr uint32_t kMaxStreamDimensions = 128;

// The three preparation steps, in order. Changes cell styles and the layer
// location of `table`.
void prepareTable(OmPivotTable& table);

// Prepares `table` and writes its stream into `out`, replacing its content.
void serializeTable(std::string& out, OmPivotTable& table);

// Prepares `table` and appends a u32 byte count followed by its stream to
// `out`, in one pass (the count is patched once the stream is written).
// Throws std::length_error for a stream of 4 GiB or more, leaving `out` as
// it was.
void appendTableWithLength(std::string& out, OmPivotTable& table);

// Writes the stream of an already prepared table, appending to `out`.
void writeTableStream(std::string& out, const OmPivotTable& table);

// Reads a table stream. Returns the table (owned by the caller; marked as a
// fast table not owned by the back end), or null with the reason in `*error`
// when one is given.
std::unique_ptr<OmPivotTable> readTableStream(const void* data, std::size_t size,
                                              std::string* error = nullptr);

// A table stream read a cell at a time, for a reader that lays the cells out
// itself, or comes back to a cell later, and so never holds every cell
// object: the table without its cells comes first, then each cell record in
// stream order (a later record at the same index replaces an earlier one).
// The stream's bytes must outlive this object. The same checks as
// readTableStream, so a stream that reads whole here reads whole there.
class TableStreamCells {
  public:
    TableStreamCells(const void* data, std::size_t size);
    ~TableStreamCells();
    TableStreamCells(const TableStreamCells&) = delete;
    TableStreamCells& operator=(const TableStreamCells&) = delete;

    // The table without its cells (as readTableStream marks it), or null
    // with the reason. Called once, before next().
    std::unique_ptr<OmPivotTable> shape(std::string* error = nullptr);
    // The next cell and its index (a category position per dimension, as
    // OmPivotTable::Cell takes it). False after the last cell with *error
    // empty, or with the reason when the stream is bad (and from then on).
    // `record` (when given) gets where the cell's own record begins.
    bool next(std::vector<int>& index, std::unique_ptr<OmCellText>& cell, std::string* error = nullptr,
              std::size_t* record = nullptr);
    // The cell whose record begins at `record` (as next() gave it), read again.
    std::unique_ptr<OmCellText> cellAt(std::size_t record, std::string* error = nullptr) const;
    // Categories per dimension, once shape() has read them.
    const std::vector<int>& sizes() const;
    // Cell records the stream says it holds, once shape() has read them.
    uint32_t count() const { return count_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    const unsigned char* data_;
    std::size_t size_;
    uint32_t count_ = 0;
    bool failed_ = false;
};

// Appends the cell record of `cell`.
void writeCellRecord(std::string& out, const OmCellText& cell);

// Reads one cell record of the given stream version and byte order
// (`swapped`: multi-byte values are big-endian). Returns the cell, or null
// with the reason; `*consumed` receives the record's length.
std::unique_ptr<OmCellText> readCellRecord(const void* data, std::size_t size, uint32_t version, bool swapped,
                                           std::string* error = nullptr, std::size_t* consumed = nullptr);

// Entry points for the fuzz targets: read the bytes as a table stream / as a
// cell record (the first byte picks the version and byte order); always 0.
int fuzzTableStream(const uint8_t* data, std::size_t size);
int fuzzCellRecord(const uint8_t* data, std::size_t size);

}  // namespace vx
