// Where each recorded document stands in the outline every reader shows: the
// root label names the whole output, each procedure's items stand under its
// own heading, wherever the factory put that heading's label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExAccessor.h"
#include "../../host/src/render/RenderInternal.h"

namespace {

const char* const kNs = " xmlns=\"http://viewerxml.org/kova/viewer/viewer-tree\"";

// Wraps the root labels and the body in the namespaced root heading; passing two labels, as the
// page-title documents do, gives the root two label elements.
std::string doc(const std::string& rootLabels, const std::string& body) {
    return std::string("<heading") + kNs + ">" + rootLabels + body + "</heading>";
}
std::string label(const std::string& l) {
    return "<label>" + l + "</label>";
}
// The text element carries commandName only when command is non-empty: item("Notes", "FREQ")
// yields commandName="FREQ", while item("Summary") carries none.
std::string item(const std::string& l, const std::string& command = "") {
    return "<container>" + label(l) + "<text type=\"text\"" +
           (command.empty() ? std::string() : " commandName=\"" + command + "\"") + "/></container>";
}
// Every nested heading gets commandName "X", a name that none of the cases' expected places uses.
std::string heading(const std::string& l, const std::string& body) {
    return "<heading commandName=\"X\">" + label(l) + body + "</heading>";
}

struct Case {
    const char* what;
    std::vector<std::string> xml;  // kind 0 documents in recorded order
    // The title planOutline must report for the whole output.
    std::string title;
    // Per document: "" shown as it stands, "-" not shown, else the heading its root's children go under.
    std::vector<std::string> places;
};

TEST(Outline, RootLabelsNameTheOutputAndProceduresGetTheirOwnHeadings) {
    const std::vector<Case> cases = {
        {"first procedure, a second started while it ran, a third after an explicit end",
         {doc(label(""), item("Notes", "FREQUENCIES")),
          doc(label("Frequencies"), heading("Descriptives", item("Summary"))),
          doc(label("Frequencies"), item("Table", "CROSSTABS"))},
         "Frequencies",
         {"Frequencies", "", "CROSSTABS"}},
        {"a page title between procedures does not name a procedure made before it",
         {doc(label("Output") + label("Output"), item("Page Title")), doc(label("Output"), item("Notes", "A")),
          doc(label("Alpha") + label("Alpha"), item("Page Title")), doc(label("Alpha"), item("Notes", "B")),
          doc(label("Beta"), heading("Gamma", item("Notes")))},
         "Alpha",
         {"", "Alpha", "", "Beta", ""}},
        {"a procedure whose first heading is a sub-heading still gets its own",
         {doc(label("Output"), heading("Age", item("Notes"))), doc(label("Means"), item("x", "M"))},
         "Means",
         {"Means", "M"}},
        {"one document: its root label is the title, its command names its heading",
         {doc(label("Output"), item("Notes", "FREQ"))},
         "Output",
         {"FREQ"}},
        {"a procedure with no items still shows its heading; broken XML is not planned",
         {doc(label("Output"), ""), "<heading", doc(label("Empty"), heading("Next", item("n")))},
         "Empty",
         {"Empty", "-", ""}},
    };
    // Each case builds a fresh document, so no plan state carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExOutputDocument out;
        ExOutputDocument::Document setup;
        // Pushed ahead of every case's documents, so plan.docs holds one more entry than c.xml and
        // places[i] is checked against plan.docs[i + 1].
        setup.kind = 1;  // page setup: never output
        setup.xml = doc(label(""), "");
        out.documents.push_back(setup);
        for (const std::string& x : c.xml) {
            ExOutputDocument::Document d;
            d.xml = x;
            out.documents.push_back(d);
        }
        const kovarender::OutlinePlan plan = kovarender::planOutline(out);
        EXPECT_EQ(plan.title, c.title);
        // A size mismatch returns from the whole test, leaving the remaining cases unchecked,
        // because indexing plan.docs below would otherwise run past its end.
        ASSERT_EQ(plan.docs.size(), c.xml.size() + 1);
        EXPECT_FALSE(plan.docs[0].shown);
        for (std::size_t i = 0; i < c.places.size(); ++i) {
            const kovarender::DocumentPlace& p = plan.docs[i + 1];
            // Encodes each place the way places does: not shown gives "-", shown and wrapped gives
            // its heading, shown as it stands gives "". For example, the cut-short "<heading" in
            // the last case must come out as "-".
            const std::string got = !p.shown ? "-" : p.wrap ? p.heading : "";
            EXPECT_EQ(got, c.places[i]) << "document " << i;
        }
    }
}

}  // namespace
