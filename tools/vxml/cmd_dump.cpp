// vxml dump: reads back a recording or a channel file.
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Command.h"
#include "JsonObjects.h"
#include "OmPivotTable.h"
#include "Recording.h"
#include "TableDecodeHook.h"
#include "TableStream.h"

namespace vxml {
namespace {

// The help text, which is passed with the handler to VXML_COMMAND at the end of the file.
const char* kHelp =
    "usage: vxml dump FILE [--json] [--extract DIR]\n"
    "\n"
    "Decodes a recording (the GetData package) or a channel file: the encoding name, every\n"
    "record (type, length, decoded head), the chunked payloads reassembled and, where\n"
    "compressed, inflated; the fast-table streams decoded.\n"
    "  --json         one JSON object per line for each record, payload and table\n"
    "  --extract DIR  write each reassembled payload to DIR as a file\n"
    "A truncated or corrupt file is reported with the byte offset where it broke, after what\n"
    "was read before it; exit 2.\n";

// Names for the record type numbers, used in both the JSON and the text output; any other number
// is called unknown, and its number is shown beside the name.
const char* typeName(uint16_t t) {
    switch (t) {
        case 5: return "version";
        case 59: return "document start";
        case 68: return "document";
        case 69: return "binary data";
        case 70: return "item";
        case 73: return "log text";
        case 75: return "PMML";
        case 76: return "statistics XML";
        case 78: return "chart files";
        default: return "unknown";
    }
}

// Names for the kind field of type-68 records and payloads; every value above 2 is called other.
const char* kindName(uint32_t k) {
    switch (k) {
        case 0: return "procedure";
        case 1: return "page setup";
        case 2: return "table look";
        default: return "other";
    }
}

// True when no byte below 0x20 occurs other than newline, carriage return or tab. An empty payload
// counts as printable, so it is extracted as .xml and printed as an empty line.
bool printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    return true;
}

// Text for JSON output: valid UTF-8 passes, other bytes are shown as \xNN.
std::string jsonText(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// One JSON object per record. Offset, type, name and length are always present; the other fields
// depend on the type, in the same grouping as recordLine.
nlohmann::json recordJson(const MessageRecord& r) {
    nlohmann::json j = {{"what", "record"}, {"offset", r.offset}, {"type", r.type}, {"name", typeName(r.type)},
                        {"length", r.length}};
    switch (r.type) {
        case 68:
            j["kind"] = r.kind;
            j["uncompressedLength"] = r.uncompressedLength;
            j["id"] = r.id1;
            // Type 68 shares the chunk fields with type 69. Its id was set above, so the check
            // below sets the id only for type 69.
            [[fallthrough]];
        case 69:
            if (r.type == 69) j["id"] = r.id1;
            j["chunkLength"] = r.chunkLength;
            j["totalLength"] = r.totalLength;
            break;
        case 70:
        case 75:
        case 76:
            j["chunkLength"] = r.chunkLength;
            j["totalLength"] = r.totalLength;
            j["id1"] = r.id1;
            j["id2"] = r.id2;
            break;
        case 5:
        case 73: j["text"] = jsonText(r.text); break;
        case 78: j["values"] = r.values; break;
        default: break;
    }
    return j;
}

// The text form of one record: a head such as "@128 record type 69 (binary data) length 40", then
// the type's own fields after a colon.
std::string recordLine(const MessageRecord& r) {
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, "@%zu record type %u (%s) length %u", r.offset, r.type, typeName(r.type),
                          r.length);
    std::string s(buf, static_cast<std::size_t>(n));
    switch (r.type) {
        case 68:
            std::snprintf(buf, sizeof buf, ": chunk %u of %u bytes, uncompressed %u, kind %u (%s), id %llu",
                          r.chunkLength, r.totalLength, r.uncompressedLength, r.kind, kindName(r.kind),
                          static_cast<unsigned long long>(r.id1));
            s += buf;
            break;
        case 69:
            std::snprintf(buf, sizeof buf, ": chunk %u of %u bytes, id %llu", r.chunkLength, r.totalLength,
                          static_cast<unsigned long long>(r.id1));
            s += buf;
            break;
        case 70:
        case 75:
        case 76:
            std::snprintf(buf, sizeof buf, ": chunk %u of %u bytes, ids %llu %llu", r.chunkLength, r.totalLength,
                          static_cast<unsigned long long>(r.id1), static_cast<unsigned long long>(r.id2));
            s += buf;
            break;
        case 5:
        // Version and log text records are quoted, with the same byte escaping as the JSON output.
        case 73: s += ": \"" + jsonText(r.text) + "\""; break;
        case 78:
            s += ":";
            for (uint64_t v : r.values) s += " " + std::to_string(v);
            break;
        default: break;
    }
    return s;
}

// Whether a fast table's stream can be printed as its cells are decoded: it
// reads whole, and its cells stand in the order a table keeps them (as the
// writer writes them), so that the text is the same as for the table read
// whole. True with `shape` (the table without its cells) and the cell count
// when so; true without `shape` when the cells must be read whole first to be
// put in order; false with the reason when the stream cannot be read. Every
// record is decoded once here and again when printed, so nothing grows with
// the table.
static bool streamedInOrder(const std::string& stream, std::unique_ptr<OmPivotTable>& shape, uint32_t& count,
                            std::string& reason) {
    vx::TableStreamCells cells(stream.data(), stream.size());
    std::unique_ptr<OmPivotTable> t = cells.shape(&reason);
    if (!t) return false;
    std::vector<int> index, last;
    std::unique_ptr<OmCellText> c;
    bool ordered = true;
    // Each index must sort strictly after the one before it. An equal or smaller index, for
    // example {0,0} after {0,1}, marks the stream as out of order, but reading goes on to the end
    // so that a fault further on is still found.
    while (cells.next(index, c, &reason)) {
        if (!last.empty() && !std::lexicographical_compare(last.begin(), last.end(), index.begin(), index.end()))
            ordered = false;
        // The swap keeps the previous index in last without copying it.
        last.swap(index);
    }
    // next stops both at the end and on a fault; only a reason that was set tells the two apart,
    // so reason must be empty on entry.
    if (!reason.empty()) return false;
    // The count is kept only with the shape, because only streamed printing needs it; an unordered
    // stream returns true with shape left null.
    if (ordered) shape = std::move(t), count = cells.count();
    return true;
}

// Parses the arguments and decodes as much of the file as reads. It then prints a head, every
// record, every payload and every fast table, as JSON lines or as text. A table that cannot be
// read, or a fault in the file, ends the run with UsageError once what came before it has been
// printed.
int dump(const std::vector<std::string>& args) {
    std::string file, extract;
    bool asJson = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") asJson = true;
        else if (args[i] == "--extract") {
            // --extract takes the next argument as its directory; if no argument follows, it is a
            // usage error.
            if (i + 1 >= args.size()) throw UsageError("--extract needs a directory");
            extract = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') throw UsageError("unknown option " + args[i]);
        else if (file.empty()) file = args[i];
        else throw UsageError("only one file may be given");
    }
    if (file.empty()) throw UsageError("no file given (see vxml dump --help)");
    Recording rec;
    {
        // The bytes are held only in this block, so they are freed before printing. rec keeps what
        // was decoded, and a fault is recorded in rec.failed and rec.fault rather than thrown
        // here.
        const std::string bytes = readFile(file, kMaxInputBytes);
        decodeRecordingPartly(bytes, rec);
    }
    // The directory is checked before anything is printed or written, so a bad --extract fails
    // with no partial output.
    if (!extract.empty()) {
        struct stat st;
        if (::stat(extract.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw UsageError(extract + ": not a directory");
    }
    FILE* out = stdout;
    if (asJson) {
        nlohmann::json head = {{"what", rec.package ? "recording" : "channel"},
                               {"encoding", rec.encoding},
                               {"streamLength", rec.streamLength},
                               {"records", rec.records.size()},
                               {"payloads", rec.payloads.size()},
                               {"tables", rec.tables.size()}};
        std::fprintf(out, "%s\n", head.dump().c_str());
        for (const auto& r : rec.records) std::fprintf(out, "%s\n", recordJson(r).dump().c_str());
    } else {
        if (rec.package)
            std::fprintf(out, "recording: encoding \"%s\", message stream %zu bytes, %zu records, %zu fast tables\n",
                         rec.encoding.c_str(), rec.streamLength, rec.records.size(), rec.tables.size());
        else
            std::fprintf(out, "channel file: %zu records\n", rec.records.size());
        for (const auto& r : rec.records) std::fprintf(out, "%s\n", recordLine(r).c_str());
    }
    for (std::size_t i = 0; i < rec.payloads.size(); ++i) {
        const Payload& p = rec.payloads[i];
        bool text = printable(p.data);
        std::string name;
        if (!extract.empty()) {
            char buf[64];
            // For example, payload 3 of type 69 that is not printable becomes DIR/003_type69.bin.
            // The index keeps the names apart when types repeat.
            std::snprintf(buf, sizeof buf, "/%03zu_type%u.%s", i, p.type, text ? "xml" : "bin");
            name = extract + buf;
            // Written before the payload is printed, so that its file name can be given in the
            // payload's line.
            writeFileAtomic(name, p.data);
        }
        if (asJson) {
            nlohmann::json j = {{"what", "payload"}, {"index", i},           {"type", p.type},
                                {"name", typeName(p.type)}, {"chunks", p.chunks}, {"length", p.raw.size()},
                                {"inflated", p.inflated}, {"dataLength", p.data.size()}};
            // Kind is given only for type-68 payloads, as in recordJson.
            if (p.type == 68) j["kind"] = p.kind;
            j["id1"] = p.id1;
            j["id2"] = p.id2;
            if (text) j["text"] = jsonText(p.data);
            if (!name.empty()) j["file"] = name;
            std::fprintf(out, "%s\n", j.dump().c_str());
        } else {
            std::fprintf(out, "\npayload %zu: type %u (%s)", i, p.type, typeName(p.type));
            if (p.type == 68) std::fprintf(out, " kind %u (%s)", p.kind, kindName(p.kind));
            // The temporary strings built inside the arguments live until the call returns, so
            // their c_str pointers stay valid while fprintf reads them.
            std::fprintf(out, " ids %llu %llu, %zu chunks, %zu bytes%s%s\n", static_cast<unsigned long long>(p.id1),
                         static_cast<unsigned long long>(p.id2), p.chunks, p.raw.size(),
                         p.inflated ? (", inflated to " + std::to_string(p.data.size()) + " bytes").c_str() : "",
                         name.empty() ? "" : (", written to " + name).c_str());
            // printable has already ruled out NUL bytes, so %s prints the whole payload.
            if (text) std::fprintf(out, "%s\n", p.data.c_str());
        }
    }
    for (std::size_t i = 0; i < rec.tables.size(); ++i) {
        const FastTableStream& t = rec.tables[i];
        std::string reason;
        std::unique_ptr<OmPivotTable> shape, whole;
        uint32_t count = 0;
        // There are three outcomes. With shape set, the cells are printed as they are streamed.
        // True without a shape means the whole table is decoded into whole. False leaves reason
        // set, and only the reason is printed.
        if (streamedInOrder(t.stream, shape, count, reason) && !shape)
            whole = decodeTableStream(t.stream, reason);
        // table is null only when the stream could not be read in either way.
        const OmPivotTable* table = shape ? shape.get() : whole.get();
        // The cells are printed as they are decoded (or, for a stream that
        // was read whole, as they are made), never held whole as JSON or text.
        auto print = [out](const std::string& s) { std::fwrite(s.data(), 1, s.size(), out); };
        auto printTable = [&](const nlohmann::json& j, int indent, int depth) {
            // A table decoded whole is printed from memory; otherwise the cells come from the
            // callback below.
            if (whole) return printWithCells(j, *whole, indent, depth, print);
            printWithCells(
                j, count == 0,
                [&](const CellVisitor& each) {
                    // Each walk starts a fresh reader over the stream, so the cells can be visited
                    // without being kept.
                    vx::TableStreamCells cells(t.stream.data(), t.stream.size());
                    // The shape is read again only to step past it before the cells.
                    cells.shape();
                    std::vector<int> index;
                    std::unique_ptr<OmCellText> c;
                    while (cells.next(index, c)) each(index, *c);
                },
                indent, depth, print);
        };
        if (asJson) {
            nlohmann::json j = {{"what", "table"}, {"index", i}, {"tableId", t.tableId}, {"length", t.stream.size()}};
            if (table) j["table"] = tableToJson(*table, false);
            else j["error"] = reason;
            // With a table, printTable writes the JSON with its cells filled in; without one, only
            // the object carrying the error is printed.
            if (table) printTable(j, -1, 2);
            else print(j.dump());
            print("\n");
        } else {
            std::fprintf(out, "\nfast table %zu: id %llu, %zu bytes\n", i, static_cast<unsigned long long>(t.tableId),
                         t.stream.size());
            if (table) printTable(tableToJson(*table, false), 2, 1);
            else print("not readable: " + reason);
            print("\n");
        }
        // A table that could not be read ends the run after its entry is printed; tables after it
        // and any file fault are then not shown.
        if (!reason.empty()) throw UsageError(file + ": fast table " + std::to_string(i) + ": " + reason);
    }
    // What was read before a fault is shown above; the fault ends the run.
    if (rec.failed) {
        if (asJson)
            std::fprintf(out, "%s\n",
                         nlohmann::json({{"what", "fault"}, {"offset", rec.faultOffset}, {"reason", rec.fault}})
                             .dump()
                             .c_str());
        // Flushes so that everything printed reaches stdout before the error is reported.
        std::fflush(out);
        throw UsageError(file + ": " + rec.fault);
    }
    return kExitOk;
}

}  // namespace
}  // namespace vxml

// Passes the command name, its one-line summary, kHelp and the handler to VXML_COMMAND.
VXML_COMMAND("dump", "decode a recording or a channel file", vxml::kHelp, vxml::dump);
