// The bulk of a big scenario is the `cells` array of its tables: a million
// entries, nearly all of them plain number cells. Read one character at a
// time by the streaming JSON reader, that array costs most of the load, so
// the scenario reader hands it to BulkCellReader instead: it copies the
// array's text out in pieces of a bounded size, parses each piece with
// simdjson, and packs each entry exactly as the streaming reader would (the
// same bytes). A piece is cut at a comma that simdjson shows to stand
// between entries (the piece reads as an array), or, where it does not,
// at the top-level commas that a scan aware of strings and brackets finds. Anything it is not sure of it
// leaves to nlohmann-json: an entry simdjson would read otherwise is read by nlohmann-json on its own text,
// and input that is not valid JSON, or any other doubt, throws BulkCellReader::Retry, upon which the caller
// reads the whole scenario again with the streaming reader alone, so that its error and the JSON path it
// names are exactly those of that reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vxml {

// The characters of a scenario, in the windows its reader keeps filled.
class CharWindow {
  public:
    virtual ~CharWindow() = default;
    // The characters at hand from the read position, refilled when none
    // are left; an empty window at the end of the input.
    virtual std::pair<const char*, std::size_t> window() = 0;
    // Moves the read position past the first n characters of the window.
    virtual void consume(std::size_t n) = 0;
};

class BulkCellReader {
  public:
    // Thrown for anything the streaming reader has to judge.
    struct Retry {};
    // What was read, for tests and benchmarks.
    struct Counts {
        std::size_t pieces = 0;         // pieces parsed by simdjson (and parts of them parsed again)
        std::size_t entries = 0;        // entries packed
        std::size_t plainEntries = 0;   // of those, plain number cells packed from simdjson's values
        std::size_t stretches = 0;      // pieces taken whole, without splitting them first
        std::size_t rereadEntries = 0;  // entries read by nlohmann-json (simdjson refused them, or -0)
    };

    // pieceBytes: the text held at a time (a single longer entry is held whole).
    explicit BulkCellReader(std::size_t pieceBytes);
    ~BulkCellReader();
    BulkCellReader(const BulkCellReader&) = delete;
    BulkCellReader& operator=(const BulkCellReader&) = delete;

    // Reads the entries of a cells array whose '[' the caller has just
    // read, up to the matching ']', which is left unread; each is appended
    // to `packed` as packCellEntry would append it, and counted in
    // `entries`. An entry nested deeper than maxNesting levels throws Retry
    // (the streaming reader names it).
    void take(CharWindow& in, std::vector<std::uint8_t>& packed, std::size_t& entries,
              std::size_t maxNesting);

    const Counts& counts() const { return counts_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Counts counts_;
};

}  // namespace vxml
