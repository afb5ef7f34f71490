// The end of a procedure: pruning, the trivial-document rule, delivery of the
// document and its pending elements, the held log lines and the reset.
#include <xercesc/dom/DOM.hpp>

#include <sstream>
#include <vector>

#include "document/FactoryData.h"
#include "document/FinishElements.h"
#include "document/Outline.h"

using namespace xercesc;

namespace {

// True only for an element node whose name matches exactly; text and comment nodes never match.
bool named(const DOMNode* n, const char16_t* name) {
    return n->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(n->getNodeName(), name);
}

// Counts every child node, text and comments included, not just elements, so a heading holding
// only its label has one child and is pruned.
std::size_t childNodeCount(const DOMNode* n) {
    std::size_t count = 0;
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling()) ++count;
    return count;
}

// getElementsByTagName searches all descendants, so a match nested at any depth counts, not only a
// direct child.
bool containsAny(DOMElement* e, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names)
        if (e->getElementsByTagName(name)->getLength() > 0) return true;
    return false;
}

std::vector<DOMElement*> childElements(const DOMNode* n) {
    std::vector<DOMElement*> out;
    for (DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE) out.push_back(static_cast<DOMElement*>(c));
    return out;
}

}  // namespace

// Repeats whole passes until one removes nothing, and returns how many headings went, not counting
// removed note headings. A heading goes when it has fewer than two child nodes, when it is a note
// heading holding none of the five element kinds, or when it has exactly two children and no
// nested heading or container.
int viewerFactory::Data::pruneTree() {
    if (!document) return 0;
    int total = 0;
    for (;;) {
        int count = 0;
        bool noteRemoved = false;
        // A snapshot in document order, visited backwards: children before
        // their parents, so a parent emptied in this pass goes in this pass.
        DOMNodeList* list = document->getElementsByTagName(u"heading");
        std::vector<DOMElement*> headings;
        for (XMLSize_t i = 0; i < list->getLength(); ++i)
            headings.push_back(static_cast<DOMElement*>(list->item(i)));
        for (auto it = headings.rbegin(); it != headings.rend() && !noteRemoved; ++it) {
            DOMElement* h = *it;
            DOMNode* parent = h->getParentNode();
            if (!parent) continue;
            // For example, a label plus a table gives two, which makes a non-note heading a
            // candidate for the third rule.
            const std::size_t children = childNodeCount(h);
            if (children < 2) {
                parent->removeChild(h);
                vx::debugLog("pruneTree() -- pruning ");
                ++count;
            } else if (XMLString::equals(h->getAttribute(u"creator"), u"note")) {
                if (!containsAny(h, {u"vtb:table", u"vtt:tree", u"vtr:object", u"vgr:graph", u"vmd:model"})) {
                    parent->removeChild(h);
                    vx::debugLog("pruneTree() -- pruning 2");
                    noteRemoved = true;  // not counted; the pass ends here
                }
            } else if (children == 2 && !containsAny(h, {u"heading", u"container"})) {
                parent->removeChild(h);
                vx::debugLog("pruneTree() -- pruning 3");
                ++count;
            }
        }
        total += count;
        // A removed note heading ends the pass early; the headings it did not
        // reach get another pass, or a second empty note heading would stay.
        if (count == 0 && !noteRemoved) break;
    }
    return total;
}

// True for a missing document or an empty root. Otherwise trivial means: at most two top elements,
// each a label or a heading. Each heading holds at most three labels or containers. Each container
// holds only labels, note tables, and text that directly follows an "Active Dataset" label. For
// example, root → heading → container → [label "Active Dataset", vtx:text] is trivial, and any
// other element makes it non-trivial.
bool viewerFactory::Data::isTrivial(DOMDocument* doc) const {
    if (!doc) return true;
    DOMElement* root = doc->getDocumentElement();
    if (!root || !root->hasChildNodes()) return true;
    const ChartString activeDataset = localized("Active Dataset");
    std::vector<DOMElement*> top = childElements(root);
    if (top.size() > 2) return false;
    for (DOMElement* h : top) {
        if (named(h, u"label")) continue;
        if (!named(h, u"heading")) return false;
        std::vector<DOMElement*> inner = childElements(h);
        if (inner.size() > 3) return false;
        for (DOMElement* c : inner) {
            if (named(c, u"label")) continue;
            if (!named(c, u"container")) return false;
            bool armed = false;  // by an "Active Dataset" label, for the very next element
            for (DOMElement* e : childElements(c)) {
                if (named(e, u"label")) {
                    const XMLCh* text = e->getTextContent();
                    // Armed only when the label text equals the localized string exactly; a
                    // missing text leaves it disarmed.
                    armed = text && activeDataset.str() == text;
                } else if (named(e, u"vtb:table") && XMLString::equals(e->getAttribute(u"type"), u"note")) {
                    armed = false;
                } else if (named(e, u"vtx:text") && armed) {
                    armed = false;
                } else {
                    return false;
                }
            }
        }
    }
    return true;
}

void viewerFactory::Data::reset() {
    // Elements first: they point into the document.
    pendingTables.clear();
    pendingTrees.clear();
    pendingModels.clear();
    releaseDocument();
    inProcedure = false;
    currentHeading = nullptr;
    // Only the counters are zeroed; the selectors themselves stay for the next procedure.
    for (auto& s : selectors) s.second = 0;
    pendingLogLines.clear();
    geoJsonIds.clear();
}

// Returns true only when a non-trivial document was sent and every chunk was accepted. Held log
// lines go out and the state is reset whether or not a document existed.
bool viewerFactory::Data::EndProcedure() {
    bool sent = false;
    if (document) {
        bool deliver = false;
        try {
            pruneTree();
            std::string xml;
            // Serialized after pruning, so the XML sent and the triviality check both see the
            // pruned tree.
            toString(document, xml);
            if (!isTrivial(document)) {
                deliver = true;
                sent = sendDocument(xml, vx::kDocProcedure, 0);
                vx::debugLog("Sent ViewerXML for procedure " + procedureName);
                // The dump happens only when DumpXMLPath is set.
                if (!vx::dumpDirectory().empty()) dumpToFile(xml, commandName.toUTF8(), ".xml");
            }
        } catch (const KovaGoToCaller&) {
            // The host's unwind passes through, and the held lines and reset below are then
            // skipped.
            throw;
        } catch (...) {
            vx::debugLog("Caught exception in viewerFactory::Data::EndProcedure()");
            deliver = false;
        }
        if (deliver) {
            try {
                // Trees and models are finished only when every table was finished without
                // stopping.
                if (vx::finishTables(*this)) vx::finishTreesAndModels(*this);
            } catch (const KovaGoToCaller&) {
                throw;
            } catch (...) {
                // The held log lines and the reset below must still happen.
                vx::debugLog("Caught exception in viewerFactory::Data::EndProcedure()");
            }
        }
    }
    // Sent after the document and its elements, so the client sees them in that order.
    for (const std::string& line : pendingLogLines) sendLogText(line);
    reset();
    return sent;
}

void vx::endProcedure(viewerFactory::Data& d) {
    vx::guarded("EndProcedure", [&] {
        d.EndProcedure();
        const TimeStamp now = TimeStamp::now();
        // Zero when no start time was recorded.
        const double elapsed = d.procedureStart.set ? now.since(d.procedureStart) : 0.0;
        std::ostringstream line;
        line << elapsed << " <--- Done with Procedure: " << d.commandName.toUTF8();
        vx::debugLog(line.str());
    });
}

void viewerFactory::EndProcedure() {
    vx::endProcedure(*d_);
}
