// The fast-table section of the recording.
#include <string>

#include "OmPivotTable.h"
#include "TableStream.h"
#include "common/Bytes.h"

namespace vx {
// Appends the table's id, the length of its stream and the stream. The table
// is prepared and written once, straight into the output; the length is
// patched afterwards.
void appendFastTable(std::string& out, OmPivotTable& table) {
    ByteWriter w(out);
    w.u64(static_cast<uint64_t>(table.TableId()));
    std::size_t lengthAt = out.size();
    w.u64(0);
    prepareTable(table);
    writeTableStream(out, table);
    uint64_t n = out.size() - lengthAt - 8;
    for (int i = 0; i < 8; ++i) out[lengthAt + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
}
}  // namespace vx
