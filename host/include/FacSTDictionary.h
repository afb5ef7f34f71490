// String-table library: localized texts by key.
#pragma once

#include <map>
#include <string>

class FacSTDictionary {
public:
    // Loads the table at path: UTF-8 lines "key=text"; blank lines and lines
    // starting with '#' are skipped. A missing file gives an empty table that
    // still answers the overrides.
    explicit FacSTDictionary(const std::string& path);
    // The text for key in the back end's multibyte encoding; the key itself
    // when the table has no such key (so a missing text is visible, not blank).
    std::string LookUp(const std::string& key) const;
    bool Has(const std::string& key) const;

private:
    std::map<std::string, std::string> texts_;
};

namespace kovahost {
// Texts that override the table's (scenario "host.strings"), UTF-8.
void setStringOverrides(const std::map<std::string, std::string>& texts);
}  // namespace kovahost
