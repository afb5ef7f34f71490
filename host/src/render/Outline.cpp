// How the recorded documents read as one outline (RenderInternal.h says why
// a root label does not name the objects under it).
#include <string>
#include <vector>

#include "RenderInternal.h"

using namespace xercesc;

namespace kovarender {

namespace {

struct RootFacts {
    std::vector<std::string> labels;  // the root's label children
    bool content = false;             // anything besides the labels
    bool headingFirst = false;        // the first thing besides the labels is a heading
    std::string command;              // the first commandName found on the root's own objects
};

std::string firstCommand(const DOMElement* e, int depth) {
    const std::string own = attr(e, "commandName");
    if (!own.empty() || depth > 3) return own;
    for (const DOMElement* c : childElements(e)) {
        std::string found = firstCommand(c, depth + 1);
        if (!found.empty()) return found;
    }
    return std::string();
}

RootFacts factsOf(const DOMElement* root) {
    RootFacts f;
    for (const DOMElement* c : childElements(root)) {
        const std::string name = localName(c);
        if (name == "label" && !f.content) {
            f.labels.push_back(textOf(c));
            continue;
        }
        if (!f.content) f.headingFirst = name == "heading";
        f.content = true;
        if (f.command.empty()) f.command = firstCommand(c, 0);
    }
    return f;
}

}  // namespace

OutlinePlan planOutline(const ExOutputDocument& output) {
    OutlinePlan plan;
    const auto& docs = output.documents;
    plan.docs.resize(docs.size());
    std::vector<RootFacts> facts(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i].kind != 0) continue;  // page setup and table looks are not output
        Parsed x = parseXml(docs[i].xml);
        if (!x.doc) continue;
        facts[i] = factsOf(x.doc->getDocumentElement());
        plan.docs[i].shown = true;
        plan.docs[i].pageTitle = facts[i].labels.size() >= 2;
    }
    std::size_t first = docs.size();
    bool namedByNext = false;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        DocumentPlace& d = plan.docs[i];
        if (!d.shown || d.pageTitle) continue;
        if (first == docs.size()) first = i;
        const std::string own = facts[i].labels.empty() ? std::string() : facts[i].labels[0];
        const std::string* next = nullptr;
        for (std::size_t j = i + 1; j < docs.size() && !next; ++j)
            if (plan.docs[j].shown && !facts[j].labels.empty()) next = &facts[j].labels[0];
        // A procedure that had a heading element of its own opens its document
        // with it, and leaves the output's label as it was.
        const bool named = next ? (*next != own || !facts[i].headingFirst) : !facts[i].headingFirst;
        if (!named) continue;
        d.heading = next ? *next : facts[i].command;
        d.wrap = !d.heading.empty() && (facts[i].content || next);
        if (i == first) namedByNext = next != nullptr;
    }
    // The output's label is the first procedure's; where no later document
    // tells it, the first root label stands in before a command name does.
    if (first < docs.size()) {
        const DocumentPlace& d = plan.docs[first];
        const std::string root = facts[first].labels.empty() ? std::string() : facts[first].labels[0];
        plan.title = d.wrap && (namedByNext || root.empty()) ? d.heading : root;
    }
    for (std::size_t i = 0; i < docs.size() && plan.title.empty(); ++i)
        if (plan.docs[i].shown && !facts[i].labels.empty()) plan.title = facts[i].labels[0];
    return plan;
}

}  // namespace kovarender
