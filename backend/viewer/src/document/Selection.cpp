// Output selection: the selectors that decide, object by object, whether an
// object reaches the document.
#include <limits>

#include "OMSObjectSelector.h"
#include "document/FactoryData.h"

// Selectors the viewer did not specify are skipped. The others are asked in insertion order, and
// the last one that selects the object decides: the object is excluded exactly when that
// selector's destination is not the viewer. An object that no selector picks is kept.
bool viewerFactory::Data::isExcluded(int16_t objectType, const std::string& name, const std::string& subtype,
                                     const std::string& label) {
    bool excluded = false;
    for (auto& entry : selectors) {
        const OMSObjectSelector& s = *entry.first;
        if (!s.GetViewerSpecified()) continue;
        bool selected = s.IsObjectSelected(objectType, name, subtype, label);
        // Only non-negative types count instances. Last-instance selectors use the flag from
        // setLast. The others bump their own counter, which stops at INT32_MAX, and ask whether
        // that count is selected.
        if (selected && objectType >= 0) {
            if (s.IsLastInstanceSelected()) {
                selected = last;
            } else {
                if (entry.second < std::numeric_limits<int32_t>::max()) ++entry.second;
                selected = s.IsInstanceSelected(entry.second);
            }
        }
        // A later selector that selects the object overrides an earlier one.
        if (selected) excluded = !s.GetDestinationIsViewer();
    }
    if (excluded) vx::debugLog("Excluding: " + name + ", " + subtype + ", " + label);
    return excluded;
}

void viewerFactory::addSelector(OMSObjectSelector& selector) {
    // The selector is copied into a shared_ptr, and its instance counter starts at 0.
    vx::guarded("addSelector",
                [&] { d_->selectors.emplace_back(std::make_shared<OMSObjectSelector>(selector), 0); });
}

void viewerFactory::removeOMSTag(const std::string& tag) {
    vx::guarded("removeOMSTag", [&] {
        auto& list = d_->selectors;
        // An empty tag removes every selector. Otherwise only the first selector whose tag matches
        // case-insensitively is removed.
        if (tag.empty()) {
            list.clear();
            return;
        }
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (KOVAMBstricmp_A(it->first->GetOMSTag().c_str(), tag.c_str()) == 0) {
                list.erase(it);
                return;
            }
        }
    });
}
