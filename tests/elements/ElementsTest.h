// Shared fixture of the element tests: a recording factory with a pinned
// clock, the decoded messages it recorded and small DOM look-ups.
#pragma once

#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ChartBase.h"
#include "KovaPlatform.h"
#include "KovaServices.h"
#include "KovaZlib.h"
#include "OmCellText.h"
#include "OmOutput.h"
#include "Recording.h"
#include "document/FactoryData.h"
#include "elements/ModelTreeElements.h"

namespace elementstest {

inline std::string utf8(const XMLCh* s) {
    return s ? kovatext::utf16ToUtf8(std::u16string(s)) : std::string();
}

inline std::string zip(const std::string& plain) {
    std::string out;
    EXPECT_TRUE(zlib1211kova1::compressString(plain, out));
    return out;
}

// Attributes of an element by name. (The DOM keeps them sorted by name and
// writes them so; the order they were set in is not kept.)
using Attributes = std::map<std::string, std::string>;
inline Attributes attributes(const xercesc::DOMElement* e) {
    Attributes out;
    const xercesc::DOMNamedNodeMap* m = e->getAttributes();
    for (XMLSize_t i = 0; i < m->getLength(); ++i)
        out.emplace(utf8(m->item(i)->getNodeName()), utf8(m->item(i)->getNodeValue()));
    return out;
}

inline std::string attr(const xercesc::DOMElement* e, const char16_t* name) {
    return e && e->hasAttribute(name) ? utf8(e->getAttribute(name)) : std::string("<absent>");
}

// Element children of e, by name (all when name is null).
inline std::vector<xercesc::DOMElement*> children(const xercesc::DOMNode* e, const char16_t* name = nullptr) {
    std::vector<xercesc::DOMElement*> out;
    for (xercesc::DOMNode* c = e->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
            (!name || xercesc::XMLString::equals(c->getNodeName(), name)))
            out.push_back(static_cast<xercesc::DOMElement*>(c));
    return out;
}

inline std::vector<std::string> childNames(const xercesc::DOMNode* e) {
    std::vector<std::string> out;
    for (auto* c : children(e)) out.push_back(utf8(c->getNodeName()));
    return out;
}

class ElementsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kovahost::resetPlatform();
        kovahost::pinClock(1709622489.25);
        kovahost::captureDebugLog(true);
        kovahost::clearCapturedDebugLog();
        fresh();
    }
    // A new recording factory, as if the test began again (the log is kept).
    void fresh() {
        factory_.reset(new viewerFactory(true));
        d().commandName = ChartString::ascii("GRAPH");
        d().procedureName = "GRAPH";
        start_ = d().messageStream.size();
    }
    void TearDown() override {
        factory_.reset();
        kovahost::captureDebugLog(false);
        kovahost::unpinClock();
        kovahost::resetPlatform();
    }

    viewerFactory& f() { return *factory_; }
    viewerFactory::Data& d() { return factory_->data(); }

    // Messages recorded since the test began.
    std::vector<vxml::MessageRecord> messages() {
        vxml::Recording r;
        vxml::decodeMessageStream(d().messageStream.substr(start_), 0, r);
        return r.records;
    }
    std::vector<vxml::Payload> payloads() {
        vxml::Recording r;
        vxml::decodeMessageStream(d().messageStream.substr(start_), 0, r);
        return r.payloads;
    }

    // The containers under the current heading, in order.
    std::vector<xercesc::DOMElement*> containers() { return children(d().currentHeading, u"container"); }
    // The single container's element after its label.
    xercesc::DOMElement* element(std::size_t container = 0, std::size_t index = 1) {
        auto cs = containers();
        if (container >= cs.size()) return nullptr;
        auto kids = children(cs[container]);
        return index < kids.size() ? kids[index] : nullptr;
    }

    static std::unique_ptr<OmCellText> label(const std::string& text) {
        return std::unique_ptr<OmCellText>(new OmStringCell(text));
    }

    std::unique_ptr<viewerFactory> factory_;
    std::size_t start_ = 0;
};

}  // namespace elementstest
