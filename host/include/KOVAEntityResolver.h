// The host's XML entity resolver and error collector, for validating parsers.
//
// As an entity resolver it serves the schemas shipped in the installation's
// schemas folder (PathFinder::getBasePath() + "schemas/"), found by the base
// name of the requested system id. Nothing else is ever resolved: any other
// name, path or URL is refused with an exception, so a document cannot make
// the parser read a local file or fetch from the network.
//
// As an error handler it collects every warning, error and fatal error into
// one message (getErrorMessage) and turns errors and fatal errors into
// exceptions, so a parse of an invalid document always throws.
#pragma once

#include <xercesc/sax/HandlerBase.hpp>

#include <string>

class KOVAEntityResolver : public xercesc::HandlerBase {
  public:
    KOVAEntityResolver();
    ~KOVAEntityResolver() override;
    KOVAEntityResolver(const KOVAEntityResolver&) = delete;
    KOVAEntityResolver& operator=(const KOVAEntityResolver&) = delete;

    // A local-file input source (owned by the caller) for a shipped schema;
    // throws xercesc::SAXException for anything else.
    xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;

    void warning(const xercesc::SAXParseException& e) override;
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
    void resetErrors() override;

    // The collected messages, one line each, UTF-8; empty when none.
    const std::string& getErrorMessage() const;

    // The folder the schemas are served from, ending in "/".
    static std::string schemaDirectory();
    // The path of the shipped schema with that base name, or "" when the name
    // is not a plain file name of a schema in the folder.
    static std::string schemaPath(const std::string& name);

  private:
    void record(const char* kind, const xercesc::SAXParseException& e);
    std::string m_message;
};
