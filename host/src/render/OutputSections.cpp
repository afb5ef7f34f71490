// Walks the documents the way the page does (OutputRenderer.cpp's run(),
// node() and section()), counting only the headings that open a section at
// the top of <main>.
#include "OutputSections.h"

#include "RenderInternal.h"

namespace kovarender {

namespace {

// node() at depth 0: a heading with a label opens a top-level section; one
// without a label puts what it holds at its own place.
void topHeadings(const xercesc::DOMElement* e, std::size_t doc, std::vector<std::size_t>& out) {
    if (localName(e) != "heading") return;
    if (!textOf(firstChild(e, "label")).empty()) {
        out.push_back(doc);
        return;
    }
    for (const xercesc::DOMElement* c : childElements(e)) topHeadings(c, doc, out);
}

}  // namespace

std::vector<std::size_t> topLevelSectionDocuments(const ExOutputDocument& output) {
    std::vector<std::size_t> out;
    const OutlinePlan plan = planOutline(output);
    const auto& docs = output.documents;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i].kind != 0) continue;
        Parsed x = parseXml(docs[i].xml);
        if (!x.doc) continue;
        const xercesc::DOMElement* root = x.doc->getDocumentElement();
        if (plan.docs[i].wrap) {
            if (!plan.docs[i].heading.empty())
                out.push_back(i);
            else
                for (const xercesc::DOMElement* c : childElements(root)) topHeadings(c, i, out);
        } else {
            for (const xercesc::DOMElement* c : childElements(root)) topHeadings(c, i, out);
        }
    }
    return out;
}

}  // namespace kovarender
