/*
 * Keeps one process-wide adapter that answers cell styles from a map of table ids. installAdapter
 * replaces and destroys any previous adapter; GetAdapter returns it or null, and its pointer is
 * invalid after the next install or remove.
 */
#include <memory>

#include "KovaAdapter.h"

namespace {
class MapAdapter : public KovaAdapter {
  public:
    explicit MapAdapter(const std::map<int64_t, std::string>& m) : styles_(m) {}
    std::string getCellStyles(int64_t tableId) const override {
        auto it = styles_.find(tableId);
        // An unknown table id gives an empty style string.
        return it == styles_.end() ? std::string() : it->second;
    }

  private:
    std::map<int64_t, std::string> styles_;
};

std::unique_ptr<KovaAdapter>& installed() {
    static std::unique_ptr<KovaAdapter> a;
    return a;
}
}  // namespace

KovaAdapter* GetAdapter() {
    return installed().get();
}

void kovahost::installAdapter(const std::map<int64_t, std::string>& cellStyles) {
    installed() = std::make_unique<MapAdapter>(cellStyles);
}

void kovahost::removeAdapter() {
    installed().reset();
}
