/*
 * Decides whether an output object, and which numbered instance of it, passes a selection filter.
 * Each of the kind, command, subtype and label lists accepts everything while it is empty;
 * otherwise the value must match one entry, and all four must pass.
 */
#include <algorithm>

#include "KovaPlatform.h"
#include "OMSObjectSelector.h"

namespace {
bool matches(const std::vector<std::string>& list, const std::string& text) {
    if (list.empty()) return true;
    for (const std::string& s : list)
        if (KOVAMBstricmp_A(s.c_str(), text.c_str()) == 0) return true;
    return false;
}
}  // namespace

bool OMSObjectSelector::IsObjectSelected(int kind, const std::string& command, const std::string& subtype,
                                         const std::string& label) const {
    if (!kinds_.empty() && std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end()) return false;
    return matches(commands_, command) && matches(subtypes_, subtype) && matches(labels_, label);
}

bool OMSObjectSelector::IsInstanceSelected(int n) const {
    switch (instances_) {
        case Instances::All:
            return true;
        case Instances::List:
            return std::find(instanceList_.begin(), instanceList_.end(), n) != instanceList_.end();
        // Last selects nothing here; it falls through to the final false.
        case Instances::Last:
            break;
    }
    return false;
}
