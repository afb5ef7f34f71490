// vxml table encode TABLE.json OUT.bin / vxml table decode IN.bin
#include <cstdio>

#include "Command.h"
#include "JsonObjects.h"
#include "TableStream.h"

namespace {

// Reads at most kMaxJsonBytes of JSON, builds the host table, serializes it and writes OUT with
// writeFileAtomic. Parse and conversion errors become usage errors prefixed with the input name,
// and both are raised before anything is written.
int encode(const std::string& in, const std::string& out) {
    const std::string text = vxml::readFile(in, vxml::kMaxJsonBytes);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw vxml::UsageError(in + ": not JSON: " + e.what());
    }
    std::unique_ptr<OmPivotTable> table;
    try {
        table = vxml::tableFromJson(j, "$");
    } catch (const vxml::UsageError& e) {
        throw vxml::UsageError(in + ": " + e.what());
    }
    std::string bytes;
    vx::serializeTable(bytes, *table);
    vxml::writeFileAtomic(out, bytes);
    return vxml::kExitOk;
}

int decode(const std::string& in) {
    const std::string bytes = vxml::readFile(in);
    std::string why;
    // Returns null for a stream it cannot read and explains why in why. That explanation is added
    // to the message.
    std::unique_ptr<OmPivotTable> table = vx::readTableStream(bytes.data(), bytes.size(), &why);
    if (!table) throw vxml::UsageError(in + ": not a table stream: " + why);
    // Texts that are not UTF-8 (a stream from another encoding) print with
    // replacement characters rather than failing.
    std::string out = vxml::tableToJson(*table).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    out += '\n';
    // The JSON goes to standard output with a final newline, so the output can be redirected to a
    // file or piped.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return vxml::kExitOk;
}

}  // namespace

VXML_COMMAND("table", "encode a JSON table into a table stream, or decode one",
             "usage: vxml table encode TABLE.json OUT.bin\n"
             "       vxml table decode IN.bin\n"
             "encode builds a host table from the JSON table form, prepares it and writes its\n"
             "binary table stream to OUT.bin; decode reads a table stream and prints the JSON\n"
             "table form. Bad input: a message naming the file and exit status 2.",
             [](const std::vector<std::string>& args) -> int {
                 // Dispatch depends on the exact argument count: encode takes two files and decode
                 // takes one. Any other shape gets the short usage line.
                 if (args.size() == 3 && args[0] == "encode") return encode(args[1], args[2]);
                 if (args.size() == 2 && args[0] == "decode") return decode(args[1]);
                 throw vxml::UsageError(
                     "usage: vxml table encode TABLE.json OUT.bin | vxml table decode IN.bin");
             });
