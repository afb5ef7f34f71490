// Exporter library: turns a recorded message stream into output files.
//
// CreateOutputDocument decodes the recorded stream (records, chunked payloads
// reassembled, compressed ones inflated) into an output document;
// WriteOutputDocumentFile writes it in our native output format (described in
// docs/native-output.md); ExportOutput reads an export request and writes
// every format element it holds: HTML (html) or a report (report, plain HTML
// or MHT) through the output renderer (OutputRenderer.h; docs/render.md), PDF,
// text and image files through the layout step and the drawing layer
// (docs/export.md). An element that fails does not stop the others; the
// response document (lastResponse) says which failed, and getError gives the
// first failure. Formats not built here are refused with an error text.
// Failures never throw; each sets the error text and returns false.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the exporter made of a recorded stream.
struct ExOutputDocument {
    struct Document {
        uint32_t kind = 0;  // 0 procedure or page title, 1 page setup, 2 table look
        uint64_t id = 0;
        std::string xml;  // inflated viewer-tree XML (UTF-8)
    };
    struct Item {
        uint16_t type =
            0;  // message type: 69 binary, 70 XML item, 75 PMML, 76 statistics XML, 78 chart files
        uint64_t id1 = 0, id2 = 0;
        bool inflated = false;  // data was a zlib stream and is given inflated
        std::string data;
    };
    std::string encoding;
    std::string versionText;  // of the version record, "" when there was none
    uint32_t documentStarts = 0;
    bool allowPivoting = true;  // as written into a native file
    std::vector<Document> documents;
    std::vector<Item> items;
    std::vector<std::string> logTexts;
    // Where each log text stands in the output: how many documents were
    // recorded before it (one entry per log text).
    std::vector<uint32_t> logPositions;
};

class OmPivotTable;

class ExAccessor {
  public:
    // A new exporter owned by the caller, or null when it cannot start.
    static ExAccessor* CreateInstance();
    virtual ~ExAccessor();
    ExAccessor(const ExAccessor&) = delete;
    ExAccessor& operator=(const ExAccessor&) = delete;

    // Decodes the recorded message stream; encoding is the back end's
    // encoding name (kept in the document). On corrupt input the document
    // keeps what was decoded before the fault, and the call returns false.
    virtual bool CreateOutputDocument(const std::string& stream, const std::string& encoding);
    // A fast table of the output: table elements whose tableId is tableId
    // show it. The exporter keeps the pointer, not a copy: the table must
    // stay alive and unchanged until the exporter is destroyed. A null table
    // or a second table under the same id replaces what was given before.
    virtual void AddTable(uint64_t tableId, const OmPivotTable* table);
    // Carries out an export request (the output-export XML).
    virtual bool ExportOutput(const std::string& request);
    // The text of the last failure.
    virtual std::string getError();
    // Writes the output document to path in the native format; any other
    // (nativeFormat false) is refused.
    virtual bool WriteOutputDocumentFile(const std::string& path, bool allowPivoting, bool nativeFormat);

    const ExOutputDocument& outputDocument() const { return doc_; }
    // The export response document of the last ExportOutput (success or
    // failure): what the export response reader reads.
    const std::string& lastResponse() const { return response_; }

    // Reads a native output file back; false with the reason in error.
    static bool ReadOutputDocumentFile(const std::string& path, ExOutputDocument& out, std::string& error);
    // The same from bytes in memory; never reads past them.
    static bool ReadOutputDocument(const std::string& bytes, ExOutputDocument& out, std::string& error);

  protected:
    ExAccessor();
    bool fail(const std::string& error);

  private:
    ExOutputDocument doc_;
    std::map<uint64_t, const OmPivotTable*> tables_;
    bool haveDocument_ = false;
    std::string streamError_;
    std::string error_;
    std::string response_;
};

namespace kovahost {
// Replaces what CreateInstance makes (tests observe the calls through a
// subclass; a maker returning null stands for an exporter that cannot start).
// Null restores the real exporter.
using ExAccessorMaker = ExAccessor* (*)();
void setExAccessorMaker(ExAccessorMaker maker);
}  // namespace kovahost
