/*
 * Logs XML-library exceptions to a time-stamped file in the dump directory, and limits which
 * external entities a parse may load. Each exception kind has a LogMessage overload that extracts
 * a message, a source place and a line/column. All of these feed the string version, which formats
 * the entry and appends it. The DOM and SAX handlers rethrow the exception after logging. The
 * XMLException handlers only log, and a recoverable SAXParseException is dropped. resolveEntity
 * maps a system identifier to the file with the same last name in the base directory.
 */
#include "viewerErrorHandler.h"

#include <xercesc/framework/LocalFileInputSource.hpp>

#include <cstdio>
#include <ctime>

#include "ChartBase.h"
#include "ChartString.h"
#include "KovaPlatform.h"
#include "PathFactory.h"
#include "VxFile.h"
#include "document/FactoryData.h"
#include "document/Outline.h"

using namespace xercesc;

namespace {

// Names this module in DOM and SAX entries, which carry no place of their own.
const char* const kOwnSource = "backend/viewer/src/document/viewerErrorHandler.cpp";

// UTF-16 text of the XML library in the back end's multibyte encoding.
std::string toMultibyte(const XMLCh* text) {
    // Null or empty text gives an empty string before any transcoding is tried.
    if (!text) return std::string();
    const std::size_t units = XMLString::stringLen(text);
    if (units == 0) return std::string();
    const uint16_t probe = 1;
    // Checks the host byte order at run time so that the library's native UTF-16 units are
    // labelled with the matching encoding name.
    const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    std::size_t n = 0;
    char* mb = KOVAMBTranscodeGeneric(reinterpret_cast<const char*>(text), units * sizeof(XMLCh),
                                      little ? "UTF-16LE" : "UTF-16BE", nullptr, &n);
    // If transcoding fails, the platform's UTF-8 conversion is used so the message is not lost.
    if (!mb) return kovatext::utf16ToUtf8(text, units);
    std::string out(mb, n);
    // The buffer is copied into out first and only then released.
    KOVAMBRelease(mb);
    return out;
}

}  // namespace

viewerErrorHandler::viewerErrorHandler() = default;
viewerErrorHandler::~viewerErrorHandler() = default;

const char* viewerErrorHandler::domErrorText(int code) {
    static const char* const kTexts[] = {
        "index size error",
        "DOMString size error",
        "hierarchy request error",
        "wrong document error",
        "invalid character error",
        "no data allowed error",
        "no modification allowed error",
        "not found error",
        "not supported error",
        "inuse attribute error",
        "invalid state error",
        "syntax error",
        "invalid modication error",
        "namespace error",
        "invalid access error",
    };
    // Codes 1..15 index the table from zero. Any other code, including 0, gives the generic text.
    if (code >= 1 && code <= 15) return kTexts[code - 1];
    return "unknown DOM error";
}

void viewerErrorHandler::LogMessage(const char* prefix, const std::string& message, const std::string& file,
                                    unsigned long long line, unsigned long long column) {
    const std::string dir = vx::dumpDirectory();
    // Without a dump directory logging is off, and the entry is not even formatted.
    if (dir.empty()) return;
    const vx::TimeStamp now = vx::TimeStamp::now();
    const std::time_t seconds = static_cast<std::time_t>(now.seconds);
    char stamp[64] = {0};
    if (!ctime_r(&seconds, stamp))
        std::snprintf(stamp, sizeof stamp, "%lld\n", static_cast<long long>(seconds));
    std::string text(stamp);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "Thu Mar  5 07:08:09" "." milliseconds " 2024"
    std::string entry = text.substr(0, 19);
    char millis[8];
    // %03d pads the value, so 42 milliseconds prints ".042". Eight bytes hold the dot, three
    // digits and the terminator.
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(now.millis));
    entry += millis;
    if (text.size() > 19) entry += text.substr(19);
    entry += " ";
    entry += prefix;
    entry += " ";
    entry += message;
    // A place is appended only when a file is known, so entries without one end after the message.
    if (!file.empty())
        entry += " at file " + file + ", line " + std::to_string(line) + ", char " + std::to_string(column);
    entry += "\n";
    // The log only ever grows; an entry that cannot be added is said on the debug log instead.
    std::string error;
    if (!vxio::appendFile(dir + "/viewerxml_error.log", entry, &error))
        ChartBase::printDebugInfo("cannot add to the error log: " + error);
}

void viewerErrorHandler::LogMessage(const char* prefix, const DOMException& e) {
    // DOM exceptions carry only a code, so the message is the table text and the place names this
    // module.
    LogMessage(prefix, domErrorText(static_cast<int>(e.code)), kOwnSource, 261, 0);
}

void viewerErrorHandler::LogMessage(const char* prefix, const SAXException& e) {
    LogMessage(prefix, toMultibyte(e.getMessage()), kOwnSource, 196, 0);
}

void viewerErrorHandler::LogMessage(const char* prefix, const SAXParseException& e) {
    // Parse exceptions carry the parsed document's system id and position, so the entry points
    // into that file.
    LogMessage(prefix, toMultibyte(e.getMessage()), toMultibyte(e.getSystemId()), e.getLineNumber(),
               e.getColumnNumber());
}

void viewerErrorHandler::LogMessage(const char* prefix, const XMLException& e) {
    // The library's own source file and line are used. A null file name becomes empty, which
    // leaves out the place text.
    LogMessage(prefix, toMultibyte(e.getMessage()), e.getSrcFile() ? e.getSrcFile() : "", e.getSrcLine(), 0);
}

void viewerErrorHandler::warning(const DOMException& e) {
    LogMessage("Warning -- DOM:", e);
    // Rethrowing after the log entry passes a DOM warning back to the caller just like an error.
    throw e;
}
void viewerErrorHandler::warning(const SAXException& e) {
    LogMessage("Warning -- SAX:", e);
    throw e;
}
void viewerErrorHandler::warning(const XMLException& e) {
    // XML exceptions are only logged here, and nothing is thrown back.
    LogMessage("Warning -- XML:", e);
}
void viewerErrorHandler::warning(const SAXParseException& e) {
    LogMessage("Warning -- SAX Parser:", e);
    throw e;
}

void viewerErrorHandler::error(const DOMException& e) {
    LogMessage("Error -- DOM:", e);
    throw e;
}
void viewerErrorHandler::error(const SAXException& e) {
    LogMessage("Error -- SAX:", e);
    throw e;
}
void viewerErrorHandler::error(const XMLException& e) {
    LogMessage("Error -- XML:", e);
}
// A recoverable parse error lets the parse go on, unlogged.
void viewerErrorHandler::error(const SAXParseException&) {}

void viewerErrorHandler::fatalError(const DOMException& e) {
    LogMessage("Fatal Error -- DOM:", e);
    throw e;
}
void viewerErrorHandler::fatalError(const SAXException& e) {
    LogMessage("Fatal Error -- SAX:", e);
    throw e;
}
void viewerErrorHandler::fatalError(const XMLException& e) {
    LogMessage("Fatal Error -- XML:", e);
}
void viewerErrorHandler::fatalError(const SAXParseException& e) {
    LogMessage("Fatal Error -- SAX Parser:", e);
    throw e;
}

// Only the last path segment of the system id is kept, so the result always names a file directly
// in the base directory. For example, "../x/y.dtd" resolves to y.dtd there.
InputSource* viewerErrorHandler::resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId) {
    const std::u16string id = systemId ? std::u16string(systemId) : std::u16string();
    const std::u16string::size_type slash = id.rfind(u'/');
    const std::u16string name = slash == std::u16string::npos ? id : id.substr(slash + 1);
    // Only a file in the base directory: "" and "." would name the directory
    // itself and ".." the one above it.
    if (name.empty() || name == u"." || name == u"..") {
        const std::u16string text = u"Refused to resolve entity '" + id + u"': it names no file";
        // The refusal reaches the parser as a SAXException that quotes the full id.
        throw SAXException(text.c_str());
    }
    ChartString path;
    // The base path arrives in multibyte form and is widened before the name is appended.
    path.assignKOVAMBGeneric(PathFactory::getPathInstance(3)->getBasePath());
    path.append(ChartString(name));
    // The parser takes over the returned input source, as the library's entity-resolver interface
    // provides.
    return new LocalFileInputSource(path.xc_str());
}
