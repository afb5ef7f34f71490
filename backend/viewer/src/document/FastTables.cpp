// The fast-table section of the recording.
#include <stdexcept>
#include <string>

class OmPivotTable;

namespace vx {
// Tables reach fastTables only through the table element, which comes with
// the table stream; until then the list stays empty and this is never called.
void appendFastTable(std::string&, OmPivotTable&) {
    throw std::logic_error("fast tables need the table stream");
}
}  // namespace vx
