// Back-end services: the host adapter, through which the library asks the back
// end for per-table information it keeps outside the table objects.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class KovaAdapter {
  public:
    virtual ~KovaAdapter() = default;
    // The cell-style text the back end keeps for a table: a run of entries,
    // each ended by "{", entry i for the table's i-th cell in iterator order;
    // an entry is "background,textColor,bold". Empty when it keeps none.
    virtual std::string getCellStyles(int64_t tableId) const = 0;
};

// The installed adapter; null when the host has none.
KovaAdapter* GetAdapter();

namespace kovahost {
// Installs an adapter answering from a map of table id to cell-style text
// (tables not in the map have none).
void installAdapter(const std::map<int64_t, std::string>& cellStyles);
// Removes the adapter: GetAdapter() is null again.
void removeAdapter();
}  // namespace kovahost
