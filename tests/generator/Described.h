// A generator run over a host table, with look-ups into its description.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VarDataProcessor.h"
#include "ViZDocument.h"
#include "viewerTableGenerator.h"

namespace gentest {

struct Described {
    VarDataProcessor vdp;
    std::unique_ptr<viewerTableGenerator> g;
    explicit Described(OmPivotTable& t, bool superscript = false, std::string* message = nullptr) {
        g.reset(new viewerTableGenerator(t, vdp, true, superscript, false, message));
    }
    const ViZVisualization& viz() const { return g->document().GetVisualization(); }
    const ViZGraph& graph() const { return *viz().first<ViZGraph>(); }
    const ViZElement* byId(const std::u16string& id) const { return viz().findById(ChartString(id.c_str())); }
    // An attribute's text (a reference shows as the target's id); "<none>" when unset.
    static std::string attr(const ViZElement* e, const char* name) {
        if (!e) return "<no element>";
        const ChartString* v = e->get(name);
        return v ? v->toUTF8() : "<none>";
    }
    // Ids of all styles, in creation order.
    std::vector<std::string> styleIds() const {
        std::vector<std::string> r;
        for (ViZStyle* s : viz().all<ViZStyle>()) r.push_back(s->getId().toUTF8());
        return r;
    }
    bool hasStyle(const std::string& id) const {
        for (const std::string& s : styleIds())
            if (s == id) return true;
        return false;
    }
    // Locations of a placed element as "part/method/value-or-target" texts.
    static std::vector<std::string> locations(const ViZPlaced& e) {
        std::vector<std::string> r;
        for (ViZLocation* l : e.getLocations()) {
            std::string t = attr(l, "part") + "/" + attr(l, "method");
            if (l->get("value")) t += "/" + attr(l, "value");
            if (l->get("target")) t += "/" + attr(l, "target");
            if (l->get("max")) t += "/max " + attr(l, "max");
            r.push_back(t);
        }
        return r;
    }
    // The contents of a label's texts.
    static std::vector<std::string> texts(const ViZElement& label) {
        std::vector<std::string> r;
        for (ViZText* t : label.all<ViZText>()) r.push_back(t->content().toUTF8());
        return r;
    }
    std::string xml() const {
        std::string x;
        long long id;
        g->getXMLAsString(x, id);
        return x;
    }
};

}  // namespace gentest
