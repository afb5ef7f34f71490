// Pieces of the exporter shared between its source files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ExAccessor.h"
#include "OutputRenderer.h"
#include "VxFile.h"

namespace kovaexport {
// Writes bytes to path through the one file writer (VxFile.h); the reason of a failure reads
// "cannot write PATH: system error".
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);
// Carries out an export request over the document and its fast tables; false with the reason.
// response, when given, receives the export response document (also on failure).
bool exportRequest(const std::string& request, const kovarender::RenderInput& input, std::string& error,
                   std::string* response = nullptr);
// Every file the exporter makes in pieces (PDF pages, text, pictures) goes
// through the one safe writer: without a successful commit the target stays
// as it was.
using OutputFile = vxio::FileReplacement;
// open() and commit() with the reason as "cannot write <path>: <why>".
inline bool openOutput(OutputFile& file, std::string& error) {
    std::string why;
    if (file.open(&why)) return true;
    error = "cannot write " + why;
    return false;
}
// The many small pieces a cairo surface or an image encoder hands over,
// gathered into writes of 256 KiB (each write to the file is a system call);
// flush() before commitOutput.
class BufferedOutput {
  public:
    explicit BufferedOutput(OutputFile& file) : file_(file) {}
    bool write(const unsigned char* data, std::size_t n) {
        buffer_.append(reinterpret_cast<const char*>(data), n);
        return buffer_.size() < (256u << 10) || flush();
    }
    bool flush() {
        const bool ok = buffer_.empty() || file_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

  private:
    OutputFile& file_;
    std::string buffer_;
};
inline bool commitOutput(OutputFile& file, std::string& error) {
    std::string why;
    if (file.commit(&why)) return true;
    error = "cannot write " + why;
    return false;
}
// A single-file web archive (MIME multipart/related) is mhtHead(boundary, location), the page
// through Base64Lines, then mhtTail(boundary). The boundary is random and holds "=_", which no
// base64 line can.
std::string mhtBoundary();
std::string mhtHead(const std::string& boundary, const std::string& location);
std::string mhtTail(const std::string& boundary);
// Base64 of bytes handed over in pieces of any size, in lines of 76 characters (CR LF ends).
class Base64Lines {
  public:
    void put(const char* data, std::size_t n, std::string& out);
    void finish(std::string& out);

  private:
    void encode(const unsigned char* p, std::size_t n, std::string& out);
    std::string pending_;
    std::size_t column_ = 0;
};
}  // namespace kovaexport
