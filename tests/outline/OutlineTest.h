// Shared fixture and helpers of the outline tests: a recording factory on a
// pinned clock, the recorded messages decoded, and documents re-parsed.
#pragma once

#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ChartBase.h"
#include "ChartString.h"
#include "KovaPlatform.h"
#include "KovaServices.h"
#include "OLang.h"
#include "OmOutput.h"
#include "Recording.h"
#include "document/FactoryData.h"
#include "styleManager.h"

namespace outline_test {

inline std::string utf8(const XMLCh* s) {
    return s ? kovatext::utf16ToUtf8(std::u16string(s)) : std::string();
}

// Throws on the first problem, so a test sees ill-formed XML as an exception.
struct StrictHandler : xercesc::HandlerBase {
    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException& e) override { throw e; }
    void fatalError(const xercesc::SAXParseException& e) override { throw e; }
};

// A document parsed back from its serialized text (namespace-aware).
class Parsed {
  public:
    explicit Parsed(const std::string& xml, bool namespaces = true) : parser_(new xercesc::XercesDOMParser) {
        parser_->setDoNamespaces(namespaces);
        parser_->setErrorHandler(&handler_);
        xercesc::MemBufInputSource in(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "doc");
        try {
            parser_->parse(in);
            ok_ = true;
        } catch (const xercesc::SAXParseException& e) {
            error_ = utf8(e.getMessage()) + " at line " + std::to_string(e.getLineNumber());
        } catch (const xercesc::XMLException& e) {
            error_ = utf8(e.getMessage());
        }
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    xercesc::DOMDocument* doc() const { return parser_->getDocument(); }
    xercesc::DOMElement* root() const { return doc() ? doc()->getDocumentElement() : nullptr; }
    // The document, now owned by the caller (release() it).
    xercesc::DOMDocument* adopt() { return parser_->adoptDocument(); }

  private:
    StrictHandler handler_;
    std::unique_ptr<xercesc::XercesDOMParser> parser_;
    bool ok_ = false;
    std::string error_;
};

inline std::vector<xercesc::DOMElement*> children(const xercesc::DOMNode* n, const char* name = nullptr) {
    std::vector<xercesc::DOMElement*> out;
    for (xercesc::DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == xercesc::DOMNode::ELEMENT_NODE && (!name || utf8(c->getNodeName()) == name))
            out.push_back(static_cast<xercesc::DOMElement*>(c));
    return out;
}

inline std::string attr(const xercesc::DOMElement* e, const char* name) {
    return utf8(e->getAttribute(ChartString::ascii(name).xc_str()));
}

// The element tree in brief: heading[label(Output),container[label(Notes),vtx:text]].
// Labels show their text; the XHTML inside vtx:text is left out.
inline std::string shape(const xercesc::DOMNode* n) {
    std::string name = utf8(n->getNodeName());
    if (name == "label") return "label(" + utf8(n->getTextContent()) + ")";
    if (name == "vtx:text") return name;
    std::vector<xercesc::DOMElement*> kids = children(n);
    if (kids.empty()) return name;
    std::string s = name + "[";
    for (std::size_t i = 0; i < kids.size(); ++i) s += (i ? "," : "") + shape(kids[i]);
    return s + "]";
}

// The content of the first `p` under e: text nodes as their text, `br` as
// "<br>" and a page-break `br` as "<page>".
inline std::vector<std::string> paragraph(const xercesc::DOMElement* e) {
    std::vector<std::string> out;
    xercesc::DOMNodeList* ps = e->getElementsByTagName(u"p");
    if (ps->getLength() == 0) return out;
    for (xercesc::DOMNode* c = ps->item(0)->getFirstChild(); c; c = c->getNextSibling()) {
        if (c->getNodeType() == xercesc::DOMNode::TEXT_NODE)
            out.push_back(utf8(c->getNodeValue()));
        else
            out.push_back(attr(static_cast<xercesc::DOMElement*>(c), "page-break-before") == "always"
                              ? "<page>"
                              : "<br>");
    }
    return out;
}

// Records and reassembled payloads of a recorded message stream.
inline vxml::Recording decode(const std::string& stream) {
    vxml::Recording r;
    vxml::decodeMessageStream(stream, 0, r);
    return r;
}

// The inflated texts of the type-68 documents of one kind, in order.
inline std::vector<std::string> documents(const std::string& stream, uint32_t kind) {
    std::vector<std::string> out;
    for (const auto& p : decode(stream).payloads)
        if (p.type == 68 && p.kind == kind) out.push_back(p.data);
    return out;
}

// Record types of a stream in order, e.g. {59, 5, 68, 73}.
inline std::vector<int> recordTypes(const std::string& stream) {
    std::vector<int> out;
    for (const auto& r : decode(stream).records) out.push_back(r.type);
    return out;
}

inline std::vector<std::string> logTexts(const std::string& stream) {
    std::vector<std::string> out;
    for (const auto& r : decode(stream).records)
        if (r.type == 73) out.push_back(r.text);
    return out;
}

inline std::unique_ptr<OmProcedure> procedure(const std::string& name, const std::string& label) {
    return std::make_unique<OmProcedure>(name, OmStringCell(label));
}

inline std::unique_ptr<OmTextBlock> textBlock(const std::string& label,
                                              const std::vector<std::string>& lines) {
    auto b = std::make_unique<OmTextBlock>(OmStringCell(label));
    b->setLines(lines);
    return b;
}

class OutlineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        xercesc::XMLPlatformUtils::Initialize();
        kovahost::resetPlatform();
        kovahost::pinClock(1709622489.042);  // Tue 2024-03-05 07:08:09.042 UTC
        kovahost::setTimeZone("UTC");
        kovahost::setDefaultLocaleName("en_US.UTF-8");
        kovahost::setOutputLanguage("en");
        kovahost::resetOutputStates();
        kovahost::resetChannel();
        kovahost::captureDebugLog(true);
        kovahost::clearCapturedDebugLog();
        ::unsetenv("DumpXMLPath");
    }
    void TearDown() override {
        ::unsetenv("DumpXMLPath");
        kovahost::captureDebugLog(false);
        kovahost::clearCapturedDebugLog();
        kovahost::unpinClock();
        kovahost::resetPlatform();
        kovahost::setOutputLanguage("en");
        xercesc::XMLPlatformUtils::Terminate();
    }
    std::string log() const { return kovahost::capturedDebugLog(); }
    bool logged(const std::string& line) const {
        return ("\n" + log()).find("\n" + line + "\n") != std::string::npos;
    }
};

}  // namespace outline_test
