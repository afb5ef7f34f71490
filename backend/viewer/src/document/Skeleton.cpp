// The viewer-tree document skeleton and its serialization.
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/XMLException.hpp>

#include <ctime>

#include "FactoryData.h"
#include "KovaServices.h"
#include "PathFactory.h"
#include "document/XhtmlText.h"

using namespace xercesc;

namespace vx {

// The host part shared by every namespace URI of the document.
static const char* const kNamespaceHost = "http://viewerxml.org";

ChartString viewerNamespace(const char* path) {
    ChartString s = ChartString::ascii(kNamespaceHost);
    s.appendAscii(path);
    return s;
}

// SCLOCK's value is split by truncation: 12.3456 gives 12 seconds and 345 milliseconds. The clamp
// keeps the milliseconds within 0..999, and a negative time, whose fraction comes out negative,
// gets 0.
TimeStamp TimeStamp::now() {
    double t = SCLOCK();
    TimeStamp s;
    s.seconds = static_cast<int64_t>(t);
    s.millis = static_cast<int32_t>((t - static_cast<double>(s.seconds)) * 1000.0);
    if (s.millis < 0) s.millis = 0;
    if (s.millis > 999) s.millis = 999;
    s.set = true;
    return s;
}

// Example: a start of 10 s 900 ms and now 12 s 100 ms give (12 − 10) + (100 − 900)/1000 = 1.2; the
// negative millisecond difference is absorbed by the seconds.
double TimeStamp::since(const TimeStamp& start) const {
    return static_cast<double>(seconds - start.seconds) + static_cast<double>(millis - start.millis) / 1000.0;
}

// The element is plain and non-namespaced, created in the parent's own document and appended as
// its last child.
DOMElement* appendElement(DOMElement* parent, const char16_t* name) {
    DOMElement* e = parent->getOwnerDocument()->createElement(name);
    parent->appendChild(e);
    return e;
}

// What XML cannot carry becomes U+FFFD here, so that one such character in a label or
// attribute never makes the whole document fail to serialize.
void setAttr(DOMElement* e, const char16_t* name, const ChartString& value) {
    e->setAttribute(name, xmlSafe(value).xc_str());
}

void appendText(DOMElement* e, const ChartString& text) {
    e->appendChild(e->getOwnerDocument()->createTextNode(xmlSafe(text).xc_str()));
}

DOMElement* appendLabel(DOMElement* parent, const ChartString& text) {
    DOMElement* label = appendElement(parent, u"label");
    appendText(label, text);
    return label;
}

// creation-date-time: local time, year-month-dayThh:mm:ss, no zone, no fraction.
static ChartString creationDateTime() {
    // SCLOCK's seconds are truncated. struct tm counts years from 1900 and months from 0, hence
    // the +1900 and +1.
    std::time_t t = static_cast<std::time_t>(SCLOCK());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return ChartString::ascii(buf);
}

}  // namespace vx

// Builds the root used for each procedure document and each page title. The root is
// non-namespaced, so the prefixes are declared as ordinary attributes. The build also adds the
// schema location, creation time, version, the base path of path instance 3 as creator, and a
// label holding outputLabel. After a logged exception it returns the document as built so far, or
// null if creation itself failed.
DOMDocument* viewerFactory::Data::createDocument() {
    DOMDocument* doc = nullptr;
    try {
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
        doc = impl->createDocument(nullptr, u"heading", nullptr);
        doc->setStrictErrorChecking(true);
        doc->setXmlStandalone(false);
        doc->setXmlVersion(u"1.0");
        DOMElement* root = doc->getDocumentElement();
        root->setAttribute(u"xmlns:vgr", vx::viewerNamespace("/kova/viewer/viewer-graph").xc_str());
        root->setAttribute(u"xmlns:vmd", vx::viewerNamespace("/kova/viewer/viewer-model").xc_str());
        root->setAttribute(u"xmlns:vps", vx::viewerNamespace("/kova/viewer/viewer-pagesetup").xc_str());
        root->setAttribute(u"xmlns:vst", vx::viewerNamespace("/kova/viewer/viewer-style").xc_str());
        root->setAttribute(u"xmlns:vtb", vx::viewerNamespace("/kova/viewer/viewer-table").xc_str());
        root->setAttribute(u"xmlns:vtt", vx::viewerNamespace("/kova/viewer/viewer-treemodel").xc_str());
        root->setAttribute(u"xmlns:vtx", vx::viewerNamespace("/kova/viewer/viewer-text").xc_str());
        root->setAttribute(u"xmlns:vtl", vx::viewerNamespace("/kova/viewer/table-looks").xc_str());
        root->setAttribute(u"xmlns:vizml", vx::viewerNamespace("/visualization").xc_str());
        root->setAttribute(u"xmlns:xsi", u"http://www.w3.org/2001/XMLSchema-instance");
        ChartString tree = vx::viewerNamespace("/kova/viewer/viewer-tree");
        ChartString location = tree;
        location.append(u' ').append(tree).appendAscii("-1.2.xsd");
        root->setAttribute(u"xsi:schemaLocation", location.xc_str());
        root->setAttribute(u"creation-date-time", vx::creationDateTime().xc_str());
        root->setAttribute(u"creator-version", ChartString::ascii(vx::kCreatorVersion).xc_str());
        ChartString creator;
        creator.assignKOVAMBGeneric(PathFactory::getPathInstance(3)->getBasePath());
        root->setAttribute(u"creator", creator.xc_str());
        vx::appendLabel(root, outputLabel);
    } catch (const KovaGoToCaller&) {
        throw;
    } catch (...) {
        vx::debugLog("Caught exception in viewerFactory::Data::createDocument()");
    }
    return doc;
}

DOMDocument* viewerFactory::Data::newDocument() {
    // While messages are captured, a document-start record is appended to the message stream
    // before the old document is replaced.
    if (captureMessages) {
        // Document start record: header (type 59, length 4) and its payload 1.
        static const unsigned char start[8] = {0x3B, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
        messageStream.append(reinterpret_cast<const char*>(start), sizeof start);
    }
    // The old tree is released first. The new root becomes the current heading, the next heading
    // only sets the output label, and the level restarts at 0.
    releaseDocument();
    document = createDocument();
    currentHeading = document ? document->getDocumentElement() : nullptr;
    rootLabelPending = true;
    level = 0;
    return document;
}

void viewerFactory::Data::releaseDocument() {
    if (document) document->release();
    document = nullptr;
    currentHeading = nullptr;
}

// Serializes the node as UTF-8, without pretty-printing, into a growable memory buffer and copies
// the bytes into out. KovaGoToCaller releases the serializer and output, then rethrows. Any other
// exception is logged, and out gets whatever was written, possibly nothing.
void viewerFactory::Data::toString(DOMNode* node, std::string& out) {
    MemBufFormatTarget target(1023);
    DOMLSSerializer* serializer = nullptr;
    DOMLSOutput* output = nullptr;
    try {
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
        serializer = static_cast<DOMImplementationLS*>(impl)->createLSSerializer();
        output = static_cast<DOMImplementationLS*>(impl)->createLSOutput();
        DOMConfiguration* config = serializer->getDomConfig();
        // Pretty-printing is switched off only when the serializer reports that it accepts the
        // setting.
        if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, false))
            config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, false);
        output->setEncoding(u"UTF-8");
        output->setByteStream(&target);
        serializer->write(node, output);
    } catch (const KovaGoToCaller&) {
        if (output) output->release();
        if (serializer) serializer->release();
        throw;
    } catch (...) {
        vx::debugLog("Caught exception in viewerFactory::Data::toString()");
    }
    if (output) output->release();
    if (serializer) serializer->release();
    out.assign(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
}
