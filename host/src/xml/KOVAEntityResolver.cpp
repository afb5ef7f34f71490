/*
 * Lets the XML parser load external entities only from regular .xsd files in the host's schemas
 * folder, and gathers parse diagnostics into one text. resolveEntity keeps only the base name of
 * the system id, vets it through plainSchemaName and schemaPath, and throws when it refuses.
 * warning, error and fatalError each append a located line through record; the last two then
 * rethrow so the parse stops. Refusals and diagnostics share m_message, one entry per line, so
 * resetErrors should run before each parse and getErrorMessage after it.
 */
#include "KOVAEntityResolver.h"

#include <sys/stat.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include "ChartString.h"
#include "PathFactory.h"

namespace {

std::string toUtf8(const XMLCh* s) {
    if (!s) return std::string();
    return kovatext::utf16ToUtf8(std::u16string(s));
}

// Only letters, digits, '.', '_' and '-' pass, so no path separator can lead out of the schema
// folder. A leading '.' and a bare .xsd are refused: "a.xsd" passes but ".x.xsd" does not.
bool plainSchemaName(const std::string& name) {
    static const char kSuffix[] = ".xsd";
    const std::size_t suffixLen = sizeof kSuffix - 1;
    if (name.size() <= suffixLen || name[0] == '.') return false;
    if (name.compare(name.size() - suffixLen, suffixLen, kSuffix) != 0) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

KOVAEntityResolver::KOVAEntityResolver() = default;
KOVAEntityResolver::~KOVAEntityResolver() = default;

std::string KOVAEntityResolver::schemaDirectory() {
    return PathFactory::getPathInstance(3)->getBasePath() + "schemas/";
}

std::string KOVAEntityResolver::schemaPath(const std::string& name) {
    if (!plainSchemaName(name)) return std::string();
    const std::string path = schemaDirectory() + name;
    struct stat st;
    // An empty result means refusal, so a missing file, a directory and a FIFO are all turned away
    // here.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    return path;
}

xercesc::InputSource* KOVAEntityResolver::resolveEntity(const XMLCh* const /*publicId*/,
                                                        const XMLCh* const systemId) {
    const std::string id = toUtf8(systemId);
    // Only the base name counts: a schema location names our schema by its
    // file name, whatever folder or URL the document puts before it.
    const std::string::size_type slash = id.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? id : id.substr(slash + 1);
    const std::string path = schemaPath(name);
    if (path.empty()) {
        const std::string text = "Refused to resolve entity '" + id + "': not a schema this host provides";
        if (!m_message.empty()) m_message += '\n';
        m_message += text;
        throw xercesc::SAXException(kovatext::utf8ToUtf16(text).c_str());
    }
    const std::u16string wide = kovatext::utf8ToUtf16(path);
    // Under the Xerces entity-resolver contract, the parser takes ownership of the returned
    // source.
    return new xercesc::LocalFileInputSource(wide.c_str());
}

void KOVAEntityResolver::record(const char* kind, const xercesc::SAXParseException& e) {
    std::string line = kind;
    const std::string where = toUtf8(e.getSystemId());
    if (!where.empty()) line += " in " + where;
    line +=
        " at line " + std::to_string(e.getLineNumber()) + ", column " + std::to_string(e.getColumnNumber());
    line += ": " + toUtf8(e.getMessage());
    if (!m_message.empty()) m_message += '\n';
    m_message += line;
}

void KOVAEntityResolver::warning(const xercesc::SAXParseException& e) {
    record("Warning", e);
}

void KOVAEntityResolver::error(const xercesc::SAXParseException& e) {
    record("Error", e);
    throw e;
}

void KOVAEntityResolver::fatalError(const xercesc::SAXParseException& e) {
    record("Fatal error", e);
    throw e;
}

void KOVAEntityResolver::resetErrors() {
    m_message.clear();
}

const std::string& KOVAEntityResolver::getErrorMessage() const {
    return m_message;
}
