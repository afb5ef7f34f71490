// Data stream -> XML text (layout of the stream in VarDataProcessor.h).
#include "XmlDataHandler.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "VarDataStream.h"

namespace {
constexpr uint32_t kMaxBody = 1u << 30;

void escapeInto(std::string& out, const std::string& s) {
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t')
                    out += "&#xFFFD;";
                else
                    out += c;
        }
    }
}

std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    q += '"';
    return q;
}

// Inflates one zlib stream that must give exactly `size` bytes, no more, no less
// (bytes after the stream's end are ignored, as they always were).
bool inflateExactly(const unsigned char* in, std::size_t inLen, uint32_t size, std::string& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(inLen, 0x7fffffffu));
    out.clear();
    // Room for what the stream is likely to give, so that it is not copied as it grows; a size
    // that claims far more than the input can honestly give is still only met as bytes arrive.
    out.reserve(std::min<std::size_t>(size, inLen * 32 + (1u << 16)));
    int rc = Z_OK;
    while (rc == Z_OK) {
        const std::size_t step = std::min<std::size_t>(std::max<std::size_t>(out.size(), 1u << 16),
                                                       static_cast<std::size_t>(size) + 1 - out.size());
        if (step == 0) break;
        const std::size_t at = out.size();
        out.resize(at + step);
        z.next_out = reinterpret_cast<Bytef*>(&out[at]);
        z.avail_out = static_cast<uInt>(step);
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(at + step - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ran out before the stream's end
    }
    const bool ok = rc == Z_STREAM_END && out.size() == size && inLen <= 0x7fffffffu;
    inflateEnd(&z);
    return ok;
}

struct Column {
    std::string name;
    std::vector<std::string> values;  // CSV fields, one per row
};

bool readSource(vardata::Reader& r, std::string& out) {
    std::string name;
    uint32_t rows = 0, vars = 0;
    if (!r.str(name) || !r.u32(rows) || !r.u32(vars)) return false;
    // Each variable takes at least a name length and a flag byte.
    if (vars > r.remaining() / 2) return false;
    std::vector<Column> cols(vars);
    for (Column& c : cols) {
        uint8_t flags;
        if (!r.str(c.name) || !r.u8(flags)) return false;
        // Every row costs at least one byte (its tag or its value), so a row
        // count beyond the bytes left is a lie.
        if (rows > r.remaining()) return false;
        const unsigned char* tags = nullptr;
        if ((flags & 1) && !r.bytes(tags, rows)) return false;
        std::vector<std::string> dict;
        if (flags & 4) {
            uint64_t n;
            if (!r.varint(n) || n > r.remaining()) return false;
            dict.resize(static_cast<std::size_t>(n));
            for (std::string& s : dict)
                if (!r.str(s)) return false;
        }
        c.values.resize(rows);
        for (uint32_t row = 0; row < rows; ++row) {
            uint8_t kind = tags ? tags[row] : ((flags & 4) ? 2 : 1);
            if (kind == 0) continue;
            if (kind == 1) {
                double v;
                if (flags & 2) {
                    int64_t i;
                    if (!r.zigzag(i)) return false;
                    v = static_cast<double>(i);
                } else if (!r.f64(v)) {
                    return false;
                }
                char buf[64];
                auto res = std::to_chars(buf, buf + sizeof buf, v);
                c.values[row].assign(buf, res.ptr);
            } else if (kind == 2) {
                uint64_t idx;
                if (!r.varint(idx) || idx >= dict.size()) return false;
                c.values[row] = csvField(dict[static_cast<std::size_t>(idx)]);
            } else {
                return false;
            }
        }
    }
    out += "<embeddedSource id=\"";
    escapeInto(out, name);
    out += "\">\n<names>";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) out += ',';
        escapeInto(out, csvField(cols[i].name));
    }
    out += "</names>\n";
    if (!cols.empty())
        for (uint32_t row = 0; row < rows; ++row) {
            out += "<row>";
            for (std::size_t i = 0; i < cols.size(); ++i) {
                if (i) out += ',';
                escapeInto(out, cols[i].values[row]);
            }
            out += "</row>\n";
        }
    out += "</embeddedSource>\n";
    return true;
}
}  // namespace

bool XmlDataHandler::GetBody(std::string& body) const {
    body.clear();
    if (!data_ || length_ < 8 || std::string(data_, 4) != "VDP1") return false;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(data_);
    uint32_t raw = static_cast<uint32_t>(u[4]) | static_cast<uint32_t>(u[5]) << 8 |
                   static_cast<uint32_t>(u[6]) << 16 | static_cast<uint32_t>(u[7]) << 24;
    if (raw > kMaxBody) return false;
    // Deflate cannot expand by more than about 1032 to 1, so a declared size
    // beyond that is a lie; and the body grows only as bytes really inflate,
    // so a hostile size costs nothing up front.
    const std::size_t packed = length_ - 8;
    if (raw > packed * 1032 + 64) return false;
    return inflateExactly(u + 8, packed, raw, body);
}

bool XmlDataHandler::GetXmlData(std::string& text, bool declaration) const {
    text.clear();
    std::string body;
    if (!GetBody(body)) return false;
    vardata::Reader r(body.data(), body.size());
    uint32_t sources;
    if (!r.u32(sources)) return false;
    std::string out;
    if (declaration) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (uint32_t s = 0; s < sources; ++s)
        if (!readSource(r, out)) return false;
    if (r.remaining() != 0) return false;
    text.swap(out);
    return true;
}
