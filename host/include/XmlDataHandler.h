// Chart-utility library: turns a data stream of VarDataProcessor into XML
// text, for diagnostics. For each source:
//   <embeddedSource id="NAME">
//   <names>variable names, comma-separated</names>
//   <row>one value per variable, comma-separated</row>   (one per row)
//   </embeddedSource>
// Values are written as CSV fields (numbers in their shortest round-trip
// form, strings quoted when they hold a comma, quote or line break, a row
// without a value as an empty field), then XML-escaped.
#pragma once

#include <cstddef>
#include <string>

class XmlDataHandler {
  public:
    // The bytes are read, not copied or owned; they must outlive the handler.
    XmlDataHandler(const char* data, std::size_t length) : data_(data), length_(length) {}
    // False (text empty) for a stream that is malformed, truncated or
    // inflates past 1 GiB; `declaration` puts an XML declaration first.
    bool GetXmlData(std::string& text, bool declaration) const;
    // The stream's body inflated, in the binary layout GetXmlData reads
    // (VarDataProcessor.h), for readers that take it without the XML text;
    // false (body empty) where the stream's head or compression is bad.
    bool GetBody(std::string& body) const;

  private:
    const char* data_;
    std::size_t length_;
};
