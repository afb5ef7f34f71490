// viewerErrorHandler: the error handler and entity resolver of the library's
// XML parsers. Problems are written to the error log "viewerxml_error.log" in
// the diagnostics directory named by DumpXMLPath (nothing is written when it
// is not set), one entry per line:
//
//   Thu Mar  5 07:08:09.042 2024 Fatal Error -- SAX Parser: <message> at file <file>, line 12, char 7
//
// Warnings and errors of the parser, DOM and SAX stop the work by throwing a
// copy of the exception after logging it; XML exceptions are only logged.
// A recoverable parse error (error() for a SAXParseException) is ignored.
// The handler has no state, so one instance may serve any parser.
#pragma once

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <string>

class viewerErrorHandler : public xercesc::HandlerBase {
  public:
    viewerErrorHandler();
    ~viewerErrorHandler() override;

    // A local-file input source (owned by the parser that asked) for the last
    // path segment of the system id, under the host's base path. The public
    // id is not used. A system id that names no file ("", ".", "..") is
    // refused with a SAXException.
    xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;

    void warning(const xercesc::SAXParseException& e) override;
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;

    void warning(const xercesc::DOMException& e);
    void warning(const xercesc::SAXException& e);
    void warning(const xercesc::XMLException& e);
    void error(const xercesc::DOMException& e);
    void error(const xercesc::SAXException& e);
    void error(const xercesc::XMLException& e);
    void fatalError(const xercesc::DOMException& e);
    void fatalError(const xercesc::SAXException& e);
    void fatalError(const xercesc::XMLException& e);

    // The text written for a DOM exception code ("unknown DOM error" for
    // codes outside 1..15).
    static const char* domErrorText(int code);

  private:
    void LogMessage(const char* prefix, const std::string& message, const std::string& file,
                    unsigned long long line, unsigned long long column);
    void LogMessage(const char* prefix, const xercesc::DOMException& e);
    void LogMessage(const char* prefix, const xercesc::SAXException& e);
    void LogMessage(const char* prefix, const xercesc::SAXParseException& e);
    void LogMessage(const char* prefix, const xercesc::XMLException& e);
};
