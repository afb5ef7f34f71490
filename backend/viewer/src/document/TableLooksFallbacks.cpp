// Temporary stand-ins, weak so that the outline module's definitions replace
// them when it is linked in: the diagnostic dump writer and the XHTML of the
// warning text. To be removed once that module is in.
#include "document/FactoryData.h"

namespace vx {
void addWarningText(viewerFactory::Data& d, const std::string& message);
}

__attribute__((weak)) bool viewerFactory::Data::dumpToFile(const std::string&, const std::string&,
                                                           const std::string&) {
    return false;
}

__attribute__((weak)) void vx::addWarningText(viewerFactory::Data& d, const std::string& message) {
    if (!d.document) d.newDocument();
    xercesc::DOMElement* container = appendElement(d.currentHeading, u"container");
    appendLabel(container, d.localized("Warning"));
    xercesc::DOMElement* text = appendElement(container, u"vtx:text");
    setAttr(text, u"type", ChartString(u"text"));
    setAttr(text, u"commandName", d.commandName);
    xercesc::DOMElement* html = appendElement(text, u"html");
    setAttr(html, u"xmlns", ChartString(u"http://www.w3.org/1999/xhtml"));
    xercesc::DOMElement* head = appendElement(html, u"head");
    setAttr(appendElement(head, u"style"), u"type", ChartString(u"text/css"));
    xercesc::DOMElement* body = appendElement(html, u"body");
    ChartString wide;
    wide.assignKOVAMBGeneric(message);
    appendText(appendElement(body, u"p"), wide);
}
