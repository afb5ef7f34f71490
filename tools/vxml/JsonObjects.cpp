/*
 * Converts the vxml JSON forms to and from the Om output model: cells, pivot tables, charts,
 * models, interactive objects, trees, procedures, headings, text blocks and selectors. Each reader
 * checks its input strictly. It rejects unknown members with requireObject and out-of-range values
 * with getInt and similar helpers, and it throws UsageError with the JSON path of the offending
 * value, built up by at(). Text passes through jsonTextToHost on the way in and hostTextToJson on
 * the way out unless the host is in UTF-8 mode. A table's cells may also arrive packed: each
 * length-prefixed entry is either a fixed PlainNumber record or MessagePack. On output,
 * printWithCells streams a table's cells into the dump of its shape, in place of kCellsMark.
 */
#include "JsonObjects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <typeinfo>

#include "Command.h"
#include "KovaPlatform.h"

using nlohmann::json;

namespace vxml {

// ---------------------------------------------------------------------------
// Checking helpers

std::string describeJson(const json& j) {
    // Used only to build error messages. A string is cut to 40 bytes plus "...", and the replace
    // handler swaps any invalid UTF-8 (including a sequence split by the cut) for a replacement
    // character rather than throwing. An array reports only its size.
    switch (j.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return j.get<bool>() ? "true" : "false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "a number (" + j.dump() + ")";
        case json::value_t::string: {
            std::string s = j.get<std::string>();
            if (s.size() > 40) s = s.substr(0, 40) + "...";
            return "a string (" + json(s).dump(-1, ' ', false, json::error_handler_t::replace) + ")";
        }
        case json::value_t::array:
            return "an array of " + std::to_string(j.size()) + (j.size() == 1 ? " item" : " items");
        case json::value_t::object:
            return "an object";
        default:
            return "a value of another kind";
    }
}

namespace {

// Every reader error passes through fail or failText, so each message reads "PATH: expected X, got
// Y" and main reports it as bad input.
[[noreturn]] void fail(const std::string& path, const std::string& expected, const json& got) {
    throw UsageError(path + ": expected " + expected + ", got " + describeJson(got));
}

[[noreturn]] void failText(const std::string& path, const std::string& expected, const std::string& got) {
    throw UsageError(path + ": expected " + expected + ", got " + got);
}

// Builds the paths used in messages: at("t", "cells") gives "t.cells", and at("t.cells", 3) gives
// "t.cells[3]".
std::string at(const std::string& path, const char* key) {
    return path + "." + key;
}
std::string at(const std::string& path, std::size_t i) {
    return path + "[" + std::to_string(i) + "]";
}

// Fails on a non-object and on any key not listed in allowed, so a misspelt member is reported
// instead of silently ignored. The message lists every allowed key, for example "s.bolt: expected
// one of the members of a style object (bold, italic, ...), got an unknown member". Missing
// members are left to the caller.
void requireObject(const json& j, const std::string& path, const char* what,
                   std::initializer_list<const char*> allowed) {
    if (!j.is_object()) fail(path, what, j);
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char* a : allowed)
            if (it.key() == a) known = true;
        if (!known) {
            std::string list;
            for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
            failText(path + "." + it.key(), std::string("one of the members of ") + what + " (" + list + ")",
                     "an unknown member");
        }
    }
}

// Returns a pointer into obj, valid while obj lives, or null when the key is absent. Callers treat
// null as keeping their default.
const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

void requireArray(const json& j, const std::string& path, const char* what) {
    if (!j.is_array()) fail(path, what, j);
}

bool getBool(const json& j, const std::string& path) {
    if (!j.is_boolean()) fail(path, "true or false", j);
    return j.get<bool>();
}

// Takes an integer of either signedness, or a whole-valued float, within [lo, hi]. Unsigned values
// are compared as unsigned so a huge value cannot wrap into range. The lower bound is tested only
// when lo > 0, because with lo ≤ 0 every unsigned value already clears it. For the range 0..255,
// 3.0 returns 3, while 3.5 and -1 fail.
long long getInt(const json& j, const std::string& path, long long lo, long long hi) {
    const std::string range = "an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (j.is_number_unsigned()) {
        const auto v = j.get<unsigned long long>();
        if (v > static_cast<unsigned long long>(hi) || (lo > 0 && v < static_cast<unsigned long long>(lo)))
            fail(path, range, j);
        return static_cast<long long>(v);
    }
    if (j.is_number_integer()) {
        const auto v = j.get<long long>();
        if (v < lo || v > hi) fail(path, range, j);
        return v;
    }
    // A float counts only when it has no fraction, so 1e3 is taken as 1000.
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (std::floor(d) == d && d >= static_cast<double>(lo) && d <= static_cast<double>(hi))
            return static_cast<long long>(d);
    }
    fail(path, range, j);
}

// Allows the full unsigned 64-bit range. Negative integers, floats and other kinds fail.
uint64_t getU64(const json& j, const std::string& path) {
    if (j.is_number_unsigned()) return j.get<uint64_t>();
    if (j.is_number_integer() && j.get<long long>() >= 0) return static_cast<uint64_t>(j.get<long long>());
    fail(path, "an unsigned 64-bit integer", j);
}

double getNumber(const json& j, const std::string& path) {
    // null is read as NaN because nlohmann::json dumps a NaN double as null, which keeps a written
    // number cell readable.
    if (j.is_null()) return std::numeric_limits<double>::quiet_NaN();  // how NaN prints
    if (!j.is_number()) fail(path, "a number", j);
    return j.get<double>();
}

const std::string& getRawString(const json& j, const std::string& path) {
    if (!j.is_string()) fail(path, "a string", j);
    // Returns a reference into j, so the result must not outlive that JSON value.
    return j.get_ref<const std::string&>();
}

// A text the host keeps in its multibyte encoding.
std::string getText(const json& j, const std::string& path) {
    // JSON strings are UTF-8. They are converted to the host encoding, and the call fails at this
    // path when that encoding cannot hold the text.
    return jsonTextToHost(getRawString(j, path), path);
}

// multibyte picks host-encoded text (getText) or the raw UTF-8 bytes (getRawString). An error in
// an element names its index.
std::vector<std::string> getTextList(const json& j, const std::string& path, bool multibyte) {
    requireArray(j, path, "an array of strings");
    std::vector<std::string> v;
    for (std::size_t i = 0; i < j.size(); ++i)
        v.push_back(multibyte ? getText(j[i], at(path, i)) : getRawString(j[i], at(path, i)));
    return v;
}

std::vector<uint32_t> getU32List(const json& j, const std::string& path) {
    requireArray(j, path, "an array of unsigned 32-bit integers");
    std::vector<uint32_t> v;
    for (std::size_t i = 0; i < j.size(); ++i)
        v.push_back(static_cast<uint32_t>(getInt(j[i], at(path, i), 0, UINT32_MAX)));
    return v;
}

// Bounds the recursion through nested composites, repeat lists and category groups. Deep input
// then fails with a message instead of recursing without limit.
void checkDepth(int depth, const std::string& path) {
    if (depth > kMaxJsonNesting)
        failText(path, "at most " + std::to_string(kMaxJsonNesting) + " levels of nesting", "deeper nesting");
}

// Writes a list of host texts as a JSON array of UTF-8 strings, the form getTextList reads back
// with multibyte true.
json textsOut(const std::vector<std::string>& v) {
    json a = json::array();
    for (const std::string& s : v) a.push_back(hostTextToJson(s));
    return a;
}

}  // namespace

// In UTF-8 mode, and for empty text, the input is returned unchanged. Otherwise the text is
// transcoded from UTF-8 into a newly allocated buffer of n bytes, which is copied and then freed
// with KOVAMBRelease. A null result means the host encoding cannot represent the text.
std::string jsonTextToHost(const std::string& utf8, const std::string& jsonPath) {
    if (qUTF8mode() || utf8.empty()) return utf8;
    std::size_t n = 0;
    char* out = KOVAMBTranscodeGeneric(utf8.data(), utf8.size(), "UTF-8", "", &n);
    if (!out)
        failText(jsonPath, "text that the encoding " + KOVAMBEncodingName() + " can hold", "other text");
    std::string r(out, n);
    KOVAMBRelease(out);
    return r;
}

std::string hostTextToJson(const std::string& mb) {
    if (qUTF8mode() || mb.empty()) return mb;
    std::size_t n = 0;
    char* out = KOVAMBTranscodeGeneric(mb.data(), mb.size(), "", "UTF-8", &n);
    // Unlike the reading direction, a failed conversion falls back to the original bytes instead
    // of throwing, so writing text never fails here.
    if (!out) return mb;
    std::string r(out, n);
    KOVAMBRelease(out);
    return r;
}

// ---------------------------------------------------------------------------
// Base64

std::string base64Encode(const std::string& bytes) {
    // Standard base64 with "=" padding: every 3 input bytes become 4 characters. The reserve is
    // the exact output size, for example (4 + 2) / 3 * 4 = 8 for 4 bytes.
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    o.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Stops when fewer than 3 bytes remain; i + 2 < size keeps all three reads inside the input.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        o += k[v >> 18];
        o += k[(v >> 12) & 63];
        o += k[(v >> 6) & 63];
        o += k[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three characters and "=". For "ab"
    // (0x61 0x62) the 18 bits 011000 010110 001000 map to Y, W and I, so the output is "YWI=".
    if (i < bytes.size()) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        o += k[v >> 18];
        o += k[(v >> 12) & 63];
        o += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
        o += '=';
    }
    return o;
}

// Accepts the standard alphabet and skips line feeds, carriage returns and spaces; any other
// character fails at jsonPath. Each character adds 6 bits to acc, and a byte is emitted whenever 8
// or more bits are pending. "YWI=" thus yields 0x61 0x62 and leaves 2 spare bits.
std::string base64Decode(const std::string& text, const std::string& jsonPath) {
    std::string o;
    uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            // Padding is counted, not decoded. Any data character after it fails at the check
            // below.
            ++pad;
            continue;
        } else if (c == '\n' || c == '\r' || c == ' ') {
            continue;
        } else {
            failText(jsonPath, "base64 text", "the character '" + std::string(1, c) + "'");
        }
        if (pad) failText(jsonPath, "base64 text", "data after the padding");
        // acc keeps shifting left. Bits pushed out of the 32-bit value were emitted long before,
        // and the & 0xFF below drops the older ones still inside.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            o += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // More than two "=", or 6 or more leftover bits, means the last group was cut. For example,
    // "Y" alone leaves 6 bits and fails, while "YQ" leaves 4 and decodes to one byte.
    if (pad > 2 || bits >= 6) failText(jsonPath, "base64 text", "a truncated group");
    return o;
}

// ---------------------------------------------------------------------------
// Formats and cells

OmFormatSpec formatFromJson(const json& j, const std::string& path) {
    // type is required (0..255). Types 1 and 2 count as text: width may go up to 65535 and
    // decimals default to 0. Other types allow a width up to 255 and default to 2 decimals. Width
    // defaults to 8 in both cases, so {"type": 5} gives OmFormatSpec(5, 8, 2).
    requireObject(j, path, "a format object", {"type", "width", "decimals"});
    const json* t = member(j, "type");
    if (!t) failText(path + ".type", "a format type", "nothing");
    const int type = static_cast<int>(getInt(*t, at(path, "type"), 0, 255));
    const bool text = type == 1 || type == 2;
    int width = 8;
    if (const json* w = member(j, "width"))
        width = static_cast<int>(getInt(*w, at(path, "width"), 0, text ? 65535 : 255));
    int decimals = text ? 0 : 2;
    if (const json* d = member(j, "decimals"))
        decimals = static_cast<int>(getInt(*d, at(path, "decimals"), 0, 255));
    return OmFormatSpec(type, width, decimals);
}

// Always writes all three members, so reading it back never depends on the defaults above.
json formatToJson(const OmFormatSpec& f) {
    return json{{"type", f.type()}, {"width", f.width()}, {"decimals", f.decimals()}};
}

namespace {

// Declared ahead because composite cells nest: readArgs calls cellAt, and cellAt calls readArgs.
std::unique_ptr<OmCellText> cellAt(const json& j, const std::string& path, int depth);

// An absent displayMode means 0; a present one must fit in a byte.
uint8_t displayMode(const json& obj, const std::string& path) {
    const json* m = member(obj, "displayMode");
    return m ? static_cast<uint8_t>(getInt(*m, at(path, "displayMode"), 0, 255)) : 0;
}

// Returns def when the key is absent. multibyte false keeps the raw UTF-8 bytes, as stringUTF8
// cells need.
std::string textMember(const json& obj, const std::string& path, const char* key, const std::string& def,
                       bool multibyte = true) {
    const json* m = member(obj, key);
    if (!m) return def;
    return multibyte ? getText(*m, at(path, key)) : getRawString(*m, at(path, key));
}

// An absent format gives def, the kind-specific default each cellAt branch passes.
OmFormatSpec formatMember(const json& obj, const std::string& path, const OmFormatSpec& def) {
    const json* m = member(obj, "format");
    return m ? formatFromJson(*m, at(path, "format")) : def;
}

// Only the members present overwrite fields of s, so the rest keep whatever OmCellStyle starts
// with. Colors and the font family are host text.
void readStyle(const json& j, const std::string& path, OmCellStyle& s) {
    requireObject(
        j, path, "a style object",
        {"bold", "italic", "underline", "visible", "textColor", "backgroundColor", "fontFamily", "size"});
    if (const json* m = member(j, "bold")) s.bold = getBool(*m, at(path, "bold"));
    if (const json* m = member(j, "italic")) s.italic = getBool(*m, at(path, "italic"));
    if (const json* m = member(j, "underline")) s.underline = getBool(*m, at(path, "underline"));
    if (const json* m = member(j, "visible")) s.visible = getBool(*m, at(path, "visible"));
    if (const json* m = member(j, "textColor")) s.textColor = getText(*m, at(path, "textColor"));
    if (const json* m = member(j, "backgroundColor"))
        s.backgroundColor = getText(*m, at(path, "backgroundColor"));
    if (const json* m = member(j, "fontFamily")) s.fontFamily = getText(*m, at(path, "fontFamily"));
    if (const json* m = member(j, "size"))
        s.size = static_cast<uint8_t>(getInt(*m, at(path, "size"), 0, 255));
}

// horizontal and vertical accept any unsigned 32-bit value, which is cast straight to
// CellAlignment. Absent members leave a's fields as they were.
void readAlignment(const json& j, const std::string& path, OmCellAlignment& a) {
    requireObject(j, path, "an alignment object", {"horizontal", "vertical", "decimalOffset", "margins"});
    if (const json* m = member(j, "horizontal"))
        a.horizontal = static_cast<CellAlignment>(getInt(*m, at(path, "horizontal"), 0, UINT32_MAX));
    if (const json* m = member(j, "vertical"))
        a.vertical = static_cast<CellAlignment>(getInt(*m, at(path, "vertical"), 0, UINT32_MAX));
    if (const json* m = member(j, "decimalOffset")) {
        // Any JSON number is accepted, integer or float.
        if (!m->is_number()) fail(at(path, "decimalOffset"), "a number", *m);
        a.decimalOffset = m->get<double>();
    }
    if (const json* m = member(j, "margins")) {
        const std::string p = at(path, "margins");
        // Exactly four margins, each 0..65535, in the order top, bottom, left, right to match the
        // pointers in f. alignmentToJson writes the same order.
        if (!m->is_array() || m->size() != 4) fail(p, "an array of 4 margins [top, bottom, left, right]", *m);
        uint16_t* f[4] = {&a.topMargin, &a.bottomMargin, &a.leftMargin, &a.rightMargin};
        for (std::size_t i = 0; i < 4; ++i)
            *f[i] = static_cast<uint16_t>(getInt((*m)[i], at(p, i), 0, 65535));
    }
}

// Writes every member with texts converted to UTF-8, while readStyle accepts any subset.
json styleToJson(const OmCellStyle& s) {
    return json{{"bold", s.bold},
                {"italic", s.italic},
                {"underline", s.underline},
                {"visible", s.visible},
                {"textColor", hostTextToJson(s.textColor)},
                {"backgroundColor", hostTextToJson(s.backgroundColor)},
                {"fontFamily", hostTextToJson(s.fontFamily)},
                {"size", s.size}};
}

json alignmentToJson(const OmCellAlignment& a) {
    return json{{"horizontal", static_cast<uint32_t>(a.horizontal)},
                {"vertical", static_cast<uint32_t>(a.vertical)},
                {"decimalOffset", a.decimalOffset},
                {"margins", {a.topMargin, a.bottomMargin, a.leftMargin, a.rightMargin}}};
}

// The members every cell may carry.
void readCommon(const json& j, const std::string& path, OmCellText& cell) {
    // Runs after the kind-specific members are read, so these calls apply to the finished cell.
    // Footnote indexes (0..65535 each) are added in array order, and markers are host text.
    if (const json* m = member(j, "footnotes")) {
        const std::string p = at(path, "footnotes");
        requireArray(*m, p, "an array of footnote indexes");
        for (std::size_t i = 0; i < m->size(); ++i)
            cell.Footnote(static_cast<int>(getInt((*m)[i], at(p, i), 0, 65535)));
    }
    if (const json* m = member(j, "markers")) {
        for (const std::string& s : getTextList(*m, at(path, "markers"), true)) cell.addMarker(s);
    }
    if (const json* m = member(j, "style")) {
        OmCellStyle s;
        readStyle(*m, at(path, "style"), s);
        cell.setCellStyle(s);
    }
    if (const json* m = member(j, "alignment")) {
        OmCellAlignment a;
        readAlignment(*m, at(path, "alignment"), a);
        cell.setCellAlignment(a);
    }
    // Read last, after style and alignment. This matches writeCommon, which writes meta only when
    // it differs from what those members imply.
    if (const json* m = member(j, "meta")) cell.setMeta(getBool(*m, at(path, "meta")));
}

// A nested array becomes a repeat list between BeginRepeatList and EndRepeatList, and any other
// item is a cell added at the current level. For example, ["a", ["b", "c"]] adds "a" and then a
// repeat list holding "b" and "c". depth grows for both kinds of nesting, so one limit covers them
// together.
void readArgs(const json& list, const std::string& path, OmComposite& c, int depth) {
    checkDepth(depth, path);
    requireArray(list, path, "an array of arguments (cells, or arrays for repeat lists)");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& item = list[i];
        if (item.is_array()) {
            c.BeginRepeatList();
            readArgs(item, at(path, i), c, depth + 1);
            c.EndRepeatList();
        } else {
            c.Add(cellAt(item, at(path, i), depth + 1));
        }
    }
}

// These are the keys readCommon reads. They are appended to each kind's allowed list so
// requireObject accepts them.
#define VX_COMMON_KEYS "footnotes", "markers", "style", "alignment", "meta"

// A bare JSON string is shorthand for a plain string cell with only text1, the same shorthand
// ToJson writes. An object must carry "kind", which picks the cell type, the members allowed and
// their defaults. Each branch builds the cell, and readCommon then applies the shared members. An
// unknown kind fails and lists the seven valid ones.
std::unique_ptr<OmCellText> cellAt(const json& j, const std::string& path, int depth) {
    checkDepth(depth, path);
    if (j.is_string()) return std::make_unique<OmStringCell>(getText(j, path));
    if (!j.is_object()) fail(path, "a cell (a string or an object with \"kind\")", j);
    const json* k = member(j, "kind");
    if (!k) failText(path + ".kind", "the cell's kind", "nothing");
    const std::string& kind = getRawString(*k, at(path, "kind"));
    std::unique_ptr<OmCellText> cell;
    if (kind == "number") {
        requireObject(j, path, "a number cell", {"kind", "value", "format", "text", VX_COMMON_KEYS});
        const json* v = member(j, "value");
        // value is optional and defaults to 0.0. The format defaults to OmFormatSpec(5, 8, 2), the
        // same width and decimals that formatFromJson fills in for a non-text type.
        auto n = std::make_unique<OmNumber>(v ? getNumber(*v, at(path, "value")) : 0.0,
                                            formatMember(j, path, OmFormatSpec(5, 8, 2)));
        if (const json* t = member(j, "text")) n->setText(getText(*t, at(path, "text")));
        cell = std::move(n);
    } else if (kind == "numDataValue") {
        requireObject(j, path, "a numDataValue cell",
                      {"kind", "value", "format", "text1", "text2", "displayMode", VX_COMMON_KEYS});
        const json* v = member(j, "value");
        auto n = std::make_unique<OmNumDataValue>(v ? getNumber(*v, at(path, "value")) : 0.0,
                                                  formatMember(j, path, OmFormatSpec(5, 8, 2)),
                                                  textMember(j, path, "text1", ""), displayMode(j, path));
        n->setText2(textMember(j, path, "text2", ""));
        cell = std::move(n);
    } else if (kind == "string") {
        requireObject(j, path, "a string cell",
                      {"kind", "text1", "text2", "text3", "displayMode", "helpId", VX_COMMON_KEYS});
        // text2 and text3 default to text1, not to empty, matching ToJson, which leaves them out
        // when they equal text1.
        const std::string t1 = textMember(j, path, "text1", "");
        auto s = std::make_unique<OmStringCell>(t1, displayMode(j, path));
        s->setText2(textMember(j, path, "text2", t1));
        s->setText3(textMember(j, path, "text3", t1));
        s->setHelpId(textMember(j, path, "helpId", ""));
        cell = std::move(s);
    } else if (kind == "stringUTF8") {
        requireObject(j, path, "a stringUTF8 cell", {"kind", "text1", "text2", "helpId", VX_COMMON_KEYS});
        // The texts stay UTF-8 whatever the host encoding (multibyte false); only helpId goes
        // through host conversion.
        const std::string t1 = textMember(j, path, "text1", "", false);
        auto s = std::make_unique<OmStringCellUTF8>(t1);
        s->setText2(textMember(j, path, "text2", t1, false));
        s->setHelpId(textMember(j, path, "helpId", ""));
        cell = std::move(s);
    } else if (kind == "stringDataValue") {
        requireObject(j, path, "a stringDataValue cell",
                      {"kind", "text1", "text2", "text3", "format", "displayMode", VX_COMMON_KEYS});
        // The format defaults to OmFormatSpec(1, 8, 0), which is a text type by formatFromJson's
        // rule; all three texts default to empty.
        auto s = std::make_unique<OmStringDataValue>(textMember(j, path, "text1", ""),
                                                     formatMember(j, path, OmFormatSpec(1, 8, 0)),
                                                     textMember(j, path, "text2", ""), displayMode(j, path));
        s->setText3(textMember(j, path, "text3", ""));
        cell = std::move(s);
    } else if (kind == "variable") {
        requireObject(j, path, "a variable cell", {"kind", "text1", "text2", "displayMode", VX_COMMON_KEYS});
        // text1 and text2 are passed to the constructor, both empty when absent, with displayMode
        // 0 unless given.
        cell = std::make_unique<OmVariable>(textMember(j, path, "text1", ""),
                                            textMember(j, path, "text2", ""), displayMode(j, path));
    } else if (kind == "composite") {
        requireObject(j, path, "a composite cell", {"kind", "template", "args", VX_COMMON_KEYS});
        const json* t = member(j, "template");
        if (!t) failText(path + ".template", "the composite's template", "nothing");
        // The template is read like any cell one level deeper. It is rejected unless dynamic_cast
        // finds an OmStringCell in it, and the message names the kinds "string" and "stringUTF8".
        std::unique_ptr<OmCellText> tc = cellAt(*t, at(path, "template"), depth + 1);
        if (!dynamic_cast<OmStringCell*>(tc.get()))
            failText(at(path, "template"), "a string cell (kind \"string\" or \"stringUTF8\")",
                     "another kind");
        // Ownership passes from tc to the composite. The static_cast uses the type the
        // dynamic_cast just confirmed.
        auto c = std::make_unique<OmComposite>(
            std::unique_ptr<OmStringCell>(static_cast<OmStringCell*>(tc.release())));
        if (const json* a = member(j, "args")) readArgs(*a, at(path, "args"), *c, depth + 1);
        // End and then Substitute(nullptr, false) run whether or not args was given, and before
        // readCommon touches the cell.
        c->End();
        c->Substitute(nullptr, false);
        cell = std::move(c);
    } else {
        fail(at(path, "kind"),
             "one of \"number\", \"numDataValue\", \"string\", \"stringUTF8\", \"stringDataValue\", "
             "\"variable\", \"composite\"",
             *k);
    }
    // fail never returns, so every kind that reaches here has a non-null cell for readCommon.
    readCommon(j, path, *cell);
    return cell;
}

// Writes only non-empty or present members, so a plain cell stays small. Each member matches the
// form readCommon reads.
void writeCommon(const OmCellText& c, json& o) {
    if (!c.Footnotes().empty()) o["footnotes"] = c.Footnotes();
    if (!c.getMarkers().empty()) o["markers"] = textsOut(c.getMarkers());
    if (c.hasCellStyles()) o["style"] = styleToJson(*c.getCellStyle());
    if (c.hasCellAlignment()) o["alignment"] = alignmentToJson(*c.getCellAlignment());
    // Written only when it differs from what the other members imply.
    const bool implied =
        !c.Footnotes().empty() || !c.getMarkers().empty() || c.hasCellStyles() || c.hasCellAlignment();
    // For example, a styled cell with hasMeta() true writes no meta, while a cell with no other
    // members and hasMeta() true writes "meta": true.
    if (c.hasMeta() != implied) o["meta"] = c.hasMeta();
}

// Declared ahead because the composite visit and argsToJson call each other through cellToJson.
json argsToJson(const std::vector<OmCompositeArg>& args);

// A visitor that fills out with the kind-specific members. cellToJson adds the shared members
// afterwards, and only when out is an object.
class ToJson : public OmCellText::Visitor {
  public:
    json out;
    void Visit(const OmComposite& c) override {
        // The template is written through cellToJson, so it may come out as a bare string; args
        // keep their repeat-list nesting.
        out = json{{"kind", "composite"},
                   {"template", cellToJson(c.Template())},
                   {"args", argsToJson(c.Arguments())}};
    }
    void Visit(const OmStringDataValue& c) override {
        out = json{{"kind", "stringDataValue"},
                   {"text1", hostTextToJson(c.getText1())},
                   {"text2", hostTextToJson(c.getText2())},
                   {"text3", hostTextToJson(c.getText3())},
                   {"format", formatToJson(c.getFormat())},
                   {"displayMode", c.getDisplayMode()}};
    }
    // text1 and text2 are always written here, even when empty; the reader's defaults for both are
    // empty too.
    void Visit(const OmNumDataValue& c) override {
        out = json{{"kind", "numDataValue"},
                   {"value", c.getValue()},
                   {"format", formatToJson(c.getFormat())},
                   {"text1", hostTextToJson(c.getText1())},
                   {"text2", hostTextToJson(c.getText2())},
                   {"displayMode", c.getDisplayMode()}};
    }
    void Visit(const OmVariable& c) override {
        out = json{{"kind", "variable"},
                   {"text1", hostTextToJson(c.getText1())},
                   {"text2", hostTextToJson(c.getText2())},
                   {"displayMode", c.getDisplayMode()}};
    }
    // The texts are written as raw bytes without host conversion, matching the reader's multibyte
    // false. text2 appears only when it differs from text1.
    void Visit(const OmStringCellUTF8& c) override {
        out = json{{"kind", "stringUTF8"}, {"text1", c.getText1()}};
        if (c.getText2() != c.getText1()) out["text2"] = c.getText2();
        if (!c.getHelpId().empty()) out["helpId"] = hostTextToJson(c.getHelpId());
    }
    // A string cell with text2 and text3 equal to text1, display mode 0, no help id and meta
    // neither set nor pinned is written as a bare string. cellAt reads that back as the same plain
    // cell.
    void Visit(const OmStringCell& c) override {
        const bool plain = c.getText2() == c.getText1() && c.getText3() == c.getText1() &&
                           c.getDisplayMode() == 0 && c.getHelpId().empty() && !c.hasMeta() &&
                           !c.metaPinned();
        if (plain) {
            out = hostTextToJson(c.getText1());
            return;
        }
        out = json{{"kind", "string"}, {"text1", hostTextToJson(c.getText1())}};
        if (c.getText2() != c.getText1()) out["text2"] = hostTextToJson(c.getText2());
        if (c.getText3() != c.getText1()) out["text3"] = hostTextToJson(c.getText3());
        if (c.getDisplayMode() != 0) out["displayMode"] = c.getDisplayMode();
        if (!c.getHelpId().empty()) out["helpId"] = hostTextToJson(c.getHelpId());
    }
    // text is written only when the cell holds one, as AsString; the reader passes it to setText.
    void Visit(const OmNumber& c) override {
        out = json{{"kind", "number"}, {"value", c.getValue()}, {"format", formatToJson(c.getFormat())}};
        if (c.hasText()) out["text"] = hostTextToJson(c.AsString());
    }
};

// Repeat lists become nested arrays and single arguments become cells, the shape readArgs reads.
json argsToJson(const std::vector<OmCompositeArg>& args) {
    json a = json::array();
    for (const OmCompositeArg& arg : args)
        a.push_back(arg.IsList() ? argsToJson(arg.Children()) : cellToJson(*arg.Cell()));
    return a;
}

}  // namespace

// Starts at depth 0, so the top cell counts toward the nesting limit.
std::unique_ptr<OmCellText> cellFromJson(const json& j, const std::string& jsonPath) {
    return cellAt(j, jsonPath, 0);
}

// A bare-string result skips writeCommon, because ToJson gives that form only to plain cells.
json cellToJson(const OmCellText& cell) {
    ToJson v;
    cell.Accept(v);
    if (v.out.is_object()) writeCommon(cell, v.out);
    return v.out;
}

// ---------------------------------------------------------------------------
// Tables

namespace {

// An absent or null member gives a null pointer. optionalCellOut writes null for a missing cell,
// so both directions agree.
std::unique_ptr<OmCellText> optionalCell(const json& obj, const std::string& path, const char* key) {
    const json* m = member(obj, key);
    if (!m || m->is_null()) return nullptr;
    return cellFromJson(*m, at(path, key));
}

json optionalCellOut(const OmCellText* c) {
    return c ? cellToJson(*c) : json(nullptr);
}

// Adds categories depth first under parent, which is null for the top level. A category with
// "children" is a group whose key defaults to 0. A leaf's key defaults to the number of leaves
// read so far in the whole dimension, because leafCount is shared by reference. For example,
// [leaf, group[leaf, leaf], leaf] gives leaf keys 0, 1, 2 and 3 and group key 0.
void readCategories(const json& list, const std::string& path, OmDimension& dim, OmDimensionNode* parent,
                    int depth, int& leafCount) {
    checkDepth(depth, path);
    requireArray(list, path, "an array of categories");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string p = at(path, i);
        const json& c = list[i];
        requireObject(c, p, "a category object",
                      {"label", "key", "children", "shown", "flag", "number", "byteA", "byteB"});
        const json* children = member(c, "children");
        const json* label = member(c, "label");
        std::unique_ptr<OmCellText> lc =
            label ? cellFromJson(*label, at(p, "label")) : std::make_unique<OmStringCell>(std::string());
        const bool group = children != nullptr;
        int32_t key = group ? 0 : leafCount;
        if (const json* k = member(c, "key"))
            key = static_cast<int32_t>(getInt(*k, at(p, "key"), 0, INT32_MAX));
        uint8_t flag = 0;
        if (const json* f = member(c, "flag")) flag = static_cast<uint8_t>(getInt(*f, at(p, "flag"), 0, 255));
        // The node is added before its children are read, so they attach under it. number, byteA,
        // byteB and shown are then set on the node itself.
        OmDimensionNode* node = dim.AddNewChild(parent, std::move(lc), key, flag);
        if (const json* m = member(c, "number"))
            node->SetNumber(static_cast<uint32_t>(getInt(*m, at(p, "number"), 0, UINT32_MAX)));
        if (const json* m = member(c, "byteA"))
            node->SetByteA(static_cast<uint8_t>(getInt(*m, at(p, "byteA"), 0, 255)));
        if (const json* m = member(c, "byteB"))
            node->SetByteB(static_cast<uint8_t>(getInt(*m, at(p, "byteB"), 0, 255)));
        if (const json* m = member(c, "shown")) node->SetShown(getBool(*m, at(p, "shown")));
        // Having a "children" member is what makes a group. A non-array or empty children fails,
        // so every group has at least one child. Groups do not advance leafCount.
        if (group) {
            if (!children->is_array() || children->empty())
                fail(at(p, "children"), "a non-empty array of categories (a group has children)", *children);
            readCategories(*children, at(p, "children"), dim, node, depth + 1, leafCount);
        } else {
            ++leafCount;
        }
    }
}

// A group's key is written only when it is non-zero (the reader's group default), while a leaf's
// key is always written because its default depends on position. shown is written only when false,
// and flag, number and the bytes only when non-zero.
json categoriesToJson(const OmDimensionNode& parent) {
    json a = json::array();
    for (int i = 0; i < parent.NChildren(); ++i) {
        const OmDimensionNode& n = *parent.Child(i);
        json c{{"label", cellToJson(n.Label())}};
        if (n.IsGroup()) {
            if (n.Key() != 0) c["key"] = n.Key();
            c["children"] = categoriesToJson(n);
        } else {
            c["key"] = n.Key();
        }
        if (!n.IsShown()) c["shown"] = false;
        if (n.Flag()) c["flag"] = n.Flag();
        if (n.Number()) c["number"] = n.Number();
        if (n.ByteA()) c["byteA"] = n.ByteA();
        if (n.ByteB()) c["byteB"] = n.ByteB();
        a.push_back(std::move(c));
    }
    return a;
}

// The dimension is created from its label before anything else. The flags apply to the dimension,
// and number, byteA, byteB, nodeFlag and nodeKey apply to its root node. Categories start at depth
// 1 with a fresh count, so leaf keys restart at 0 in each dimension.
void readDimension(const json& d, const std::string& p, OmPivotTable& t) {
    requireObject(d, p, "a dimension object",
                  {"label", "categories", "flag", "labelHidden", "categoriesHidden", "lastCategoryShown",
                   "number", "byteA", "byteB", "nodeFlag", "nodeKey"});
    const json* label = member(d, "label");
    std::unique_ptr<OmCellText> lc =
        label ? cellFromJson(*label, at(p, "label")) : std::make_unique<OmStringCell>(std::string());
    OmDimension& dim = t.AddDimension(*lc);
    if (const json* m = member(d, "flag"))
        dim.SetFlag(static_cast<uint8_t>(getInt(*m, at(p, "flag"), 0, 255)));
    if (const json* m = member(d, "labelHidden")) dim.SetLabelHidden(getBool(*m, at(p, "labelHidden")));
    if (const json* m = member(d, "categoriesHidden"))
        dim.SetCategoriesHidden(getBool(*m, at(p, "categoriesHidden")));
    if (const json* m = member(d, "lastCategoryShown"))
        dim.SetLastCategoryShown(getBool(*m, at(p, "lastCategoryShown")));
    OmDimensionNode& root = dim.Root();
    if (const json* m = member(d, "number"))
        root.SetNumber(static_cast<uint32_t>(getInt(*m, at(p, "number"), 0, UINT32_MAX)));
    if (const json* m = member(d, "byteA"))
        root.SetByteA(static_cast<uint8_t>(getInt(*m, at(p, "byteA"), 0, 255)));
    if (const json* m = member(d, "byteB"))
        root.SetByteB(static_cast<uint8_t>(getInt(*m, at(p, "byteB"), 0, 255)));
    if (const json* m = member(d, "nodeFlag"))
        root.SetFlag(static_cast<uint8_t>(getInt(*m, at(p, "nodeFlag"), 0, 255)));
    if (const json* m = member(d, "nodeKey"))
        root.SetKey(static_cast<int32_t>(getInt(*m, at(p, "nodeKey"), 0, INT32_MAX)));
    int leaves = 0;
    if (const json* c = member(d, "categories"))
        readCategories(*c, at(p, "categories"), dim, nullptr, 1, leaves);
}

// Each entry is a dimension number from 0 to ndims - 1, capped at 32767 to fit int16_t. A table
// with no dimensions rejects any entry with a message of its own, since that range would run from
// 0 to -1.
void readAxis(const json& obj, const std::string& path, const char* key, OmDimensionList& list, int ndims) {
    const json* m = member(obj, key);
    if (!m) return;
    const std::string p = at(path, key);
    requireArray(*m, p, "an array of dimension numbers");
    for (std::size_t i = 0; i < m->size(); ++i) {
        if (ndims == 0)
            failText(at(p, i), "no dimension number (the table has no dimensions)", describeJson((*m)[i]));
        list.push_back(static_cast<int16_t>(getInt((*m)[i], at(p, i), 0, std::min(ndims - 1, 32767))));
    }
}

// Keys are area numbers and values are format areas. A null value skips its area. Each area is
// built complete and then handed to setAreaFormat, so {"3": {"fontSize": 9}} sets area 3 with only
// its font size given.
void readAreaFormats(const json& j, const std::string& path, OmPivotTable& t) {
    if (!j.is_object()) fail(path, "an object from area number (1 to 8) to format area", j);
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string p = path + "." + it.key();
        int area = 0;
        // Only one-character keys from '1' to '8' set area, so "0", "9", "10" and "01" all fail.
        if (it.key().size() == 1 && it.key()[0] >= '1' && it.key()[0] <= '8') area = it.key()[0] - '0';
        if (!area) failText(p, "an area number from 1 to 8", "\"" + it.key() + "\"");
        const json& a = it.value();
        if (a.is_null()) continue;
        requireObject(
            a, p, "a format area object",
            {"fontName", "fontSize", "fontStyle", "underline", "horizontalAlignment", "verticalAlignment",
             "textColor", "backgroundColor", "useAlternateRowColors", "alternateTextColor",
             "alternateBackgroundColor", "leftMargin", "rightMargin", "topMargin", "bottomMargin"});
        auto f = std::make_unique<FormatArea>(area);
        if (const json* m = member(a, "fontName")) f->setFontName(getText(*m, at(p, "fontName")));
        // Any number is accepted and narrowed to float; null comes through getNumber as NaN.
        if (const json* m = member(a, "fontSize"))
            f->setFontSize(static_cast<float>(getNumber(*m, at(p, "fontSize"))));
        if (const json* m = member(a, "fontStyle"))
            f->setFontStyle(static_cast<uint32_t>(getInt(*m, at(p, "fontStyle"), 0, UINT32_MAX)));
        if (const json* m = member(a, "underline"))
            f->setUnderline(static_cast<uint8_t>(getInt(*m, at(p, "underline"), 0, 255)));
        if (const json* m = member(a, "horizontalAlignment"))
            f->setHorizontalAlignment(
                static_cast<uint32_t>(getInt(*m, at(p, "horizontalAlignment"), 0, UINT32_MAX)));
        if (const json* m = member(a, "verticalAlignment"))
            f->setVerticalAlignment(
                static_cast<uint32_t>(getInt(*m, at(p, "verticalAlignment"), 0, UINT32_MAX)));
        if (const json* m = member(a, "textColor")) f->setTextColor(getText(*m, at(p, "textColor")));
        if (const json* m = member(a, "backgroundColor"))
            f->setBackgroundColor(getText(*m, at(p, "backgroundColor")));
        if (const json* m = member(a, "useAlternateRowColors"))
            f->setUseAlternateRowColors(
                static_cast<uint8_t>(getInt(*m, at(p, "useAlternateRowColors"), 0, 255)));
        if (const json* m = member(a, "alternateTextColor"))
            f->setAlternateTextColor(getText(*m, at(p, "alternateTextColor")));
        if (const json* m = member(a, "alternateBackgroundColor"))
            f->setAlternateBackgroundColor(getText(*m, at(p, "alternateBackgroundColor")));
        if (const json* m = member(a, "leftMargin"))
            f->setLeftMargin(static_cast<uint32_t>(getInt(*m, at(p, "leftMargin"), 0, UINT32_MAX)));
        if (const json* m = member(a, "rightMargin"))
            f->setRightMargin(static_cast<uint32_t>(getInt(*m, at(p, "rightMargin"), 0, UINT32_MAX)));
        if (const json* m = member(a, "topMargin"))
            f->setTopMargin(static_cast<uint32_t>(getInt(*m, at(p, "topMargin"), 0, UINT32_MAX)));
        if (const json* m = member(a, "bottomMargin"))
            f->setBottomMargin(static_cast<uint32_t>(getInt(*m, at(p, "bottomMargin"), 0, UINT32_MAX)));
        t.setAreaFormat(area, std::move(f));
    }
}

// Writes only the areas the table has, each with all its members. A missing area is left out
// rather than written as null.
json areaFormatsToJson(const OmPivotTable& t) {
    json o = json::object();
    for (int area = 1; area <= 8; ++area) {
        const FormatArea* f = t.getAreaFormat(area);
        if (!f) continue;
        o[std::to_string(area)] =
            json{{"fontName", hostTextToJson(f->getFontName())},
                 {"fontSize", f->getFontSize()},
                 {"fontStyle", f->getFontStyle()},
                 {"underline", f->getUnderline()},
                 {"horizontalAlignment", f->getHorizontalAlignment()},
                 {"verticalAlignment", f->getVerticalAlignment()},
                 {"textColor", hostTextToJson(f->getTextColor())},
                 {"backgroundColor", hostTextToJson(f->getBackgroundColor())},
                 {"useAlternateRowColors", f->getUseAlternateRowColors()},
                 {"alternateTextColor", hostTextToJson(f->getAlternateTextColor())},
                 {"alternateBackgroundColor", hostTextToJson(f->getAlternateBackgroundColor())},
                 {"leftMargin", f->getLeftMargin()},
                 {"rightMargin", f->getRightMargin()},
                 {"topMargin", f->getTopMargin()},
                 {"bottomMargin", f->getBottomMargin()}};
    }
    return o;
}

// s.size() counts bytes, so any character outside ASCII, being several UTF-8 bytes, fails.
char oneChar(const json& j, const std::string& path) {
    const std::string& s = getRawString(j, path);
    if (s.size() != 1) fail(path, "a string of one character", j);
    return s[0];
}

// Starts from a default BackendSettings. The settings text is applied first and the individual
// members after it, so where both set the same thing the member comes last. The finished settings
// replace the table's through setBackendSettings.
void readBackendSettings(const json& j, const std::string& p, OmPivotTable& t) {
    requireObject(j, p, "a backendSettings object",
                  {"digitGrouping", "leadingZero", "unicode", "epochBeginYear", "decimalPoint", "separator",
                   "customCurrencies", "locale", "settings"});
    BackendSettings s;
    if (const json* m = member(j, "settings")) {
        if (!s.setSettings(getText(*m, at(p, "settings"))))
            failText(at(p, "settings"), "a settings text (name=value lines)", "a malformed text");
    }
    if (const json* m = member(j, "digitGrouping")) s.setDigitGrouping(getBool(*m, at(p, "digitGrouping")));
    if (const json* m = member(j, "leadingZero")) s.setLeadingZero(getBool(*m, at(p, "leadingZero")));
    if (const json* m = member(j, "unicode")) s.setUnicode(getBool(*m, at(p, "unicode")));
    if (const json* m = member(j, "epochBeginYear"))
        s.setEpochBeginYear(static_cast<int32_t>(getInt(*m, at(p, "epochBeginYear"), INT32_MIN, INT32_MAX)));
    if (const json* m = member(j, "decimalPoint")) s.setDecimalPoint(oneChar(*m, at(p, "decimalPoint")));
    if (const json* m = member(j, "separator")) s.setSeparator(oneChar(*m, at(p, "separator")));
    if (const json* m = member(j, "customCurrencies"))
        s.setCustomCurrencies(getTextList(*m, at(p, "customCurrencies"), true));
    if (const json* m = member(j, "locale")) s.setLocale(getText(*m, at(p, "locale")));
    t.setBackendSettings(s);
}

// decimalPoint and separator become one-character strings, the form oneChar reads back.
json backendSettingsToJson(const BackendSettings& s) {
    return json{{"digitGrouping", s.getDigitGrouping()},
                {"leadingZero", s.getLeadingZero()},
                {"unicode", s.getUnicode()},
                {"epochBeginYear", s.getEpochBeginYear()},
                {"decimalPoint", std::string(1, s.getDecimalPoint())},
                {"separator", std::string(1, s.getSeparator())},
                {"customCurrencies", textsOut(s.getCustomCurrencies())},
                {"locale", hostTextToJson(s.getLocale())}};
}

}  // namespace

namespace {
// A plain number cell entry of a packed cells array: its indexes, value and
// format, as a record of fixed fields after a tag byte MessagePack never
// uses. Only entries whose every member passes the checks that do not
// depend on the table are packed so; the rest stay MessagePack.
struct PlainNumber {
    static constexpr std::uint8_t kTag = 0xC1;
    std::vector<uint32_t> dims;
    double value = 0;
    int type = 0, width = 0, decimals = 0;
    bool ok = false;  // read() found a record (whether or not it fits the table)

    // Only numbers stored as unsigned qualify, which nlohmann's parser uses for non-negative
    // integers. A value stored as signed or float sends the entry to MessagePack instead.
    static bool unsignedUpTo(const json& v, unsigned long long most) {
        return v.is_number_unsigned() && v.get<unsigned long long>() <= most;
    }
    // Accepts only an entry with exactly "at" and "cell", a cell with exactly kind "number", value
    // and format, and a format with exactly type, width and decimals. Any extra member, such as
    // text, footnotes or style, returns false so the entry keeps its full MessagePack form.
    bool from(const json& e) {
        if (!e.is_object() || e.size() != 2) return false;
        auto a = e.find("at"), c = e.find("cell");
        if (a == e.end() || c == e.end() || !a->is_array() || a->size() > 255 || !c->is_object() ||
            c->size() != 3)
            return false;
        for (const json& i : *a)
            if (!unsignedUpTo(i, INT32_MAX)) return false;
        auto k = c->find("kind"), v = c->find("value"), f = c->find("format");
        if (k == c->end() || v == c->end() || f == c->end() || !k->is_string() ||
            k->get_ref<const std::string&>() != "number" || !v->is_number() || !f->is_object() ||
            f->size() != 3)
            return false;
        auto ty = f->find("type"), w = f->find("width"), d = f->find("decimals");
        if (ty == f->end() || w == f->end() || d == f->end() || !unsignedUpTo(*ty, 255) ||
            !unsignedUpTo(*d, 255))
            return false;
        type = ty->get<int>();
        // Applies formatFromJson's rule: a width bound of 65535 for types 1 and 2 and 255 for the
        // rest.
        if (!unsignedUpTo(*w, type == 1 || type == 2 ? 65535 : 255)) return false;
        width = w->get<int>();
        decimals = d->get<int>();
        value = v->get<double>();
        // dims is filled only after every check has passed.
        for (const json& i : *a) dims.push_back(i.get<uint32_t>());
        return true;
    }
    void write(std::vector<std::uint8_t>& out) const { write(dims, value, type, width, decimals, out); }
    // The record of the given fields (already checked), appended in one step.
    template <class Index>
    static void write(const std::vector<Index>& dims, double value, int type, int width, int decimals,
                      std::vector<std::uint8_t>& out) {
        // Writes least significant byte first: the tag, the index count, 4 bytes per index, the 8
        // bytes of the double, the type, the width in 2 bytes and the decimals. Two indexes make 2
        // + 2 * 4 + 12 = 22 bytes, the exact size read() requires.
        std::size_t at = out.size();
        out.resize(at + 2 + dims.size() * 4 + 12);
        std::uint8_t* p = out.data() + at;
        auto put = [&](uint64_t x, int bytes) {
            for (int k = 0; k < bytes; ++k) *p++ = static_cast<std::uint8_t>(x >> (8 * k));
        };
        put(kTag, 1);
        put(dims.size(), 1);
        for (Index d : dims) put(static_cast<uint64_t>(d), 4);
        uint64_t bits;
        // Copies the double's bit pattern, so NaN and the infinities survive the round trip.
        std::memcpy(&bits, &value, 8);
        put(bits, 8);
        put(static_cast<uint64_t>(type), 1);
        put(static_cast<uint64_t>(width), 2);
        put(static_cast<uint64_t>(decimals), 1);
    }
    // n is the exact length from the entry's prefix. A wrong tag, or a length other than 2 + count
    // * 4 + 12, means the bytes are not a record: ok is false and the caller parses them as
    // MessagePack. A match sets ok even when the index count later proves wrong for the table.
    bool read(const std::uint8_t* p, std::size_t n) {
        if (n < 2 || p[0] != kTag) return ok = false;
        const std::size_t nd = p[1];
        if (n != 2 + nd * 4 + 12) return ok = false;
        auto get = [&](std::size_t at, int bytes) {
            uint64_t x = 0;
            for (int k = 0; k < bytes; ++k)
                x |= static_cast<uint64_t>(p[at + static_cast<std::size_t>(k)]) << (8 * k);
            return x;
        };
        dims.resize(nd);
        for (std::size_t d = 0; d < nd; ++d) dims[d] = static_cast<uint32_t>(get(2 + d * 4, 4));
        const std::size_t at = 2 + nd * 4;
        const uint64_t bits = get(at, 8);
        std::memcpy(&value, &bits, 8);
        type = static_cast<int>(get(at + 8, 1));
        width = static_cast<int>(get(at + 9, 2));
        decimals = static_cast<int>(get(at + 11, 1));
        return ok = true;
    }
    // Rebuilds the entry's JSON form so readCell can report a record that does not fit the table
    // with the usual path and message.
    json toJson() const {
        return json{{"at", dims},
                    {"cell",
                     {{"kind", "number"},
                      {"value", value},
                      {"format", {{"type", type}, {"width", width}, {"decimals", decimals}}}}}};
    }
};
}  // namespace

// The order of reading matters, not the order in the JSON. Label, template name and hasSplits come
// first because the constructor takes them, then the scalar properties, footnotes, dimensions and
// axes. Cells come last because their indexes are checked against the category counts the
// dimensions produce. Absent members keep the constructor's defaults.
std::unique_ptr<OmPivotTable> tableFromJson(const json& j, const std::string& path) {
    requireObject(j, path, "a table object",
                  {"label",
                   "templateName",
                   "title",
                   "cornerText",
                   "caption",
                   "titleVisible",
                   "footnotes",
                   "tableId",
                   "warnings",
                   "notes",
                   "scratched",
                   "fastTable",
                   "dimensions",
                   "rows",
                   "columns",
                   "layers",
                   "cells",
                   "show",
                   "hasMarkers",
                   "rotateRowLabels",
                   "rotateColumnLabels",
                   "hasSplits",
                   "optionNumber",
                   "minColumnWidth",
                   "maxColumnWidth",
                   "minRowWidth",
                   "maxRowWidth",
                   "areaFormats",
                   "borderInfo",
                   "tableLookInfo",
                   "tablePropertiesInfo",
                   "customWidths",
                   "tableLocale",
                   "layerLoc",
                   "backendSettings",
                   "labelsOnly",
                   "auxiliaryFlag",
                   "removedFootnotes",
                   "lang",
                   "variableMode",
                   "valueMode",
                   "startColor",
                   "endColor",
                   "showCaption",
                   "customHeights",
                   "emptyCellStyles",
                   "cellProperties",
                   "miscProperties"});
    // A missing or null label becomes an empty string cell. A null templateName is passed on as a
    // null pointer.
    std::unique_ptr<OmCellText> label = optionalCell(j, path, "label");
    if (!label) label = std::make_unique<OmStringCell>(std::string());
    std::unique_ptr<OmCellText> templ = optionalCell(j, path, "templateName");
    bool hasSplits = false;
    if (const json* m = member(j, "hasSplits")) hasSplits = getBool(*m, at(path, "hasSplits"));
    auto t = std::make_unique<OmPivotTable>(*label, templ.get(), hasSplits);

    // title is applied only when given and not null, while cornerText and caption are always set,
    // with null when absent.
    if (std::unique_ptr<OmCellText> c = optionalCell(j, path, "title")) t->SetTableTitle(*c);
    t->CornerText(optionalCell(j, path, "cornerText").get());
    t->Caption(optionalCell(j, path, "caption").get());

    // These helpers call set only when the key is present, so absent members leave the table's
    // defaults; the key names the error path.
    auto flag = [&](const char* key, auto set) {
        if (const json* m = member(j, key)) set(getBool(*m, at(path, key)));
    };
    // Also serves the unsigned 32-bit members such as optionNumber and the colors, since long long
    // holds both ranges.
    auto i32 = [&](const char* key, long long lo, long long hi, auto set) {
        if (const json* m = member(j, key)) set(getInt(*m, at(path, key), lo, hi));
    };
    auto text = [&](const char* key, auto set) {
        if (const json* m = member(j, key)) set(getText(*m, at(path, key)));
    };
    flag("titleVisible", [&](bool v) { t->setTitleVisible(v); });
    flag("warnings", [&](bool v) { t->setWarnings(v); });
    flag("notes", [&](bool v) { t->setNotes(v); });
    flag("scratched", [&](bool v) { t->setScratched(v); });
    flag("fastTable", [&](bool v) { t->setFastTable(v); });
    flag("show", [&](bool v) { t->Show(v); });
    flag("hasMarkers", [&](bool v) { t->setHasMarkers(v); });
    flag("rotateRowLabels", [&](bool v) { t->RotateRowLabels(v); });
    flag("rotateColumnLabels", [&](bool v) { t->RotateColumnLabels(v); });
    flag("labelsOnly", [&](bool v) { t->setLabelsOnly(v); });
    flag("auxiliaryFlag", [&](bool v) { t->setAuxiliaryFlag(v); });
    flag("removedFootnotes", [&](bool v) { t->RemovedFootnotes(v); });
    flag("showCaption", [&](bool v) { t->showCaption(v); });
    // tableId takes the full signed 64-bit range.
    if (const json* m = member(j, "tableId"))
        t->TableId(getInt(*m, at(path, "tableId"), INT64_MIN, INT64_MAX));
    i32("optionNumber", 0, UINT32_MAX, [&](long long v) { t->OptionNumber(static_cast<uint32_t>(v)); });
    i32("minColumnWidth", INT32_MIN, INT32_MAX,
        [&](long long v) { t->MinColumnWidth(static_cast<int32_t>(v)); });
    i32("maxColumnWidth", INT32_MIN, INT32_MAX,
        [&](long long v) { t->MaxColumnWidth(static_cast<int32_t>(v)); });
    i32("minRowWidth", INT32_MIN, INT32_MAX, [&](long long v) { t->MinRowWidth(static_cast<int32_t>(v)); });
    i32("maxRowWidth", INT32_MIN, INT32_MAX, [&](long long v) { t->MaxRowWidth(static_cast<int32_t>(v)); });
    i32("layerLoc", INT32_MIN, INT32_MAX, [&](long long v) { t->setLayerLoc(static_cast<int32_t>(v)); });
    i32("lang", INT32_MIN, INT32_MAX, [&](long long v) { t->setLang(static_cast<int32_t>(v)); });
    i32("variableMode", INT32_MIN, INT32_MAX,
        [&](long long v) { t->setVariableMode(static_cast<int32_t>(v)); });
    i32("valueMode", INT32_MIN, INT32_MAX, [&](long long v) { t->setValueMode(static_cast<int32_t>(v)); });
    i32("startColor", 0, UINT32_MAX, [&](long long v) { t->setStartColor(static_cast<uint32_t>(v)); });
    i32("endColor", 0, UINT32_MAX, [&](long long v) { t->setEndColor(static_cast<uint32_t>(v)); });
    text("borderInfo", [&](const std::string& v) { t->setBorderInfo(v); });
    text("tableLookInfo", [&](const std::string& v) { t->setTableLookInfo(v); });
    text("tablePropertiesInfo", [&](const std::string& v) { t->setTablePropertiesInfo(v); });
    text("tableLocale", [&](const std::string& v) { t->setTableLocale(v); });
    text("miscProperties", [&](const std::string& v) { t->setMiscProperties(v); });
    if (const json* m = member(j, "customWidths"))
        t->setTableCustomWidths(getU32List(*m, at(path, "customWidths")));
    if (const json* m = member(j, "customHeights"))
        t->setTableCustomHeights(getU32List(*m, at(path, "customHeights")));
    if (const json* m = member(j, "areaFormats")) readAreaFormats(*m, at(path, "areaFormats"), *t);
    if (const json* m = member(j, "backendSettings"))
        readBackendSettings(*m, at(path, "backendSettings"), *t);

    // Each pair holds an unsigned 64-bit key and a value from 0 to 65535. Each pair assigns into
    // the table's map, so a repeated key ends with its last value.
    if (const json* m = member(j, "emptyCellStyles")) {
        const std::string p = at(path, "emptyCellStyles");
        requireArray(*m, p, "an array of [key, value] pairs");
        for (std::size_t i = 0; i < m->size(); ++i) {
            const json& e = (*m)[i];
            if (!e.is_array() || e.size() != 2) fail(at(p, i), "a [key, value] pair", e);
            // The paths name the pair and its slot, for example "t.emptyCellStyles[2][0]".
            t->emptyCellStyles()[getU64(e[0], at(at(p, i), std::size_t(0)))] =
                static_cast<uint16_t>(getInt(e[1], at(at(p, i), std::size_t(1)), 0, 65535));
        }
    }
    if (const json* m = member(j, "cellProperties")) {
        const std::string p = at(path, "cellProperties");
        requireArray(*m, p, "an array of cell properties");
        for (std::size_t i = 0; i < m->size(); ++i) {
            const json& e = (*m)[i];
            const std::string ep = at(p, i);
            requireObject(e, ep, "a cell properties object", {"style", "alignment"});
            OmCellProperties props;
            // An absent or null style or alignment leaves that optional empty, matching the null
            // tableToJson writes for it.
            if (const json* s = member(e, "style"); s && !s->is_null()) {
                props.style.emplace();
                readStyle(*s, at(ep, "style"), *props.style);
            }
            if (const json* a = member(e, "alignment"); a && !a->is_null()) {
                props.alignment.emplace();
                readAlignment(*a, at(ep, "alignment"), *props.alignment);
            }
            t->cellStyles().push_back(std::move(props));
        }
    }

    // Footnotes are added in array order. A footnote's text defaults to an empty string cell, its
    // marker may stay null and its value defaults to 0.
    if (const json* m = member(j, "footnotes")) {
        const std::string p = at(path, "footnotes");
        requireArray(*m, p, "an array of footnotes");
        for (std::size_t i = 0; i < m->size(); ++i) {
            const std::string fp = at(p, i);
            const json& f = (*m)[i];
            requireObject(f, fp, "a footnote object", {"text", "marker", "value"});
            std::unique_ptr<OmCellText> ft = optionalCell(f, fp, "text");
            if (!ft) ft = std::make_unique<OmStringCell>(std::string());
            int32_t value = 0;
            if (const json* v = member(f, "value"))
                value = static_cast<int32_t>(getInt(*v, at(fp, "value"), INT32_MIN, INT32_MAX));
            t->Footnote(OmFootnote(std::move(ft), optionalCell(f, fp, "marker"), value), true);
        }
    }

    if (const json* m = member(j, "dimensions")) {
        const std::string p = at(path, "dimensions");
        requireArray(*m, p, "an array of dimensions");
        // The limit keeps every dimension number within int16_t, the type readAxis stores.
        if (m->size() > 32767) fail(p, "at most 32767 dimensions", *m);
        for (std::size_t i = 0; i < m->size(); ++i) readDimension((*m)[i], at(p, i), *t);
    }
    // Axes are read once every dimension exists, so NDimensions() is the final count for the range
    // check.
    readAxis(j, path, "rows", t->Rows(), t->NDimensions());
    readAxis(j, path, "columns", t->Columns(), t->NDimensions());
    readAxis(j, path, "layers", t->Layers(), t->NDimensions());

    if (const json* m = member(j, "cells")) {
        const std::string p = at(path, "cells");
        const std::size_t ndims = static_cast<std::size_t>(t->NDimensions());
        // The scenario reader hands a table's cells over packed (see parseScenario).
        if (!m->is_binary()) requireArray(*m, p, "an array of cells");
        // SizeVector gives the category count of each dimension, the bound for each index. idx is
        // reused for every cell.
        const std::vector<int> sizes = t->SizeVector();
        std::vector<int> idx(sizes.size());
        // Checks one {"at", "cell"} entry against the table: one index per dimension, each from 0
        // to that dimension's size minus 1, and then a cell stored at idx. A dimension with no
        // categories makes every entry fail. With sizes [3, 2], "at": [2, 1] is accepted and [3,
        // 0] fails at at[0].
        auto readCell = [&](const json& c, std::size_t i) {
            const std::string cp = at(p, i);
            requireObject(c, cp, "a cell entry ({\"at\": [...], \"cell\": ...})", {"at", "cell"});
            const json* a = member(c, "at");
            if (!a) failText(at(cp, "at"), std::to_string(sizes.size()) + " indexes", "nothing");
            if (!a->is_array())
                fail(at(cp, "at"), "an array of " + std::to_string(sizes.size()) + " indexes", *a);
            if (a->size() != sizes.size())
                failText(at(cp, "at"), std::to_string(sizes.size()) + " indexes", std::to_string(a->size()));
            for (std::size_t d = 0; d < sizes.size(); ++d) {
                if (sizes[d] == 0)
                    failText(at(at(cp, "at"), d),
                             "an index of a category (dimension " + std::to_string(d) + " has none)",
                             describeJson((*a)[d]));
                idx[d] = static_cast<int>(getInt((*a)[d], at(at(cp, "at"), d), 0, sizes[d] - 1));
            }
            const json* cell = member(c, "cell");
            if (!cell) failText(at(cp, "cell"), "a cell", "nothing");
            t->Cell(idx, cellFromJson(*cell, at(cp, "cell")));
        };
        if (m->is_binary()) {
            const std::vector<std::uint8_t>& bin = m->get_binary();
            std::size_t i = 0;
            // Packed entries follow one another, each a 4-byte little-endian length and then that
            // many bytes. A tail shorter than 4 bytes ends the loop. i counts entries, so errors
            // name cells[i] as the array form would.
            for (std::size_t pos = 0; pos + 4 <= bin.size(); ++i) {
                std::size_t n = 0;
                for (int k = 0; k < 4; ++k) n |= std::size_t(bin[pos + k]) << (8 * k);
                pos += 4;
                // Written as n > size - pos so the test cannot overflow; the loop condition
                // guarantees pos ≤ size here.
                if (n > bin.size() - pos) failText(p, "packed cells", "a cut entry");
                PlainNumber plain;
                // The fast path turns a fixed record with one index per dimension straight into an
                // OmNumber without building JSON. A record whose indexes fall out of range, or
                // whose index count differs, goes back to JSON so readCell reports it as any other
                // entry. Bytes that are no record are decoded from MessagePack.
                if (plain.read(bin.data() + pos, n) && plain.dims.size() == ndims) {
                    bool inRange = true;
                    for (std::size_t d = 0; d < ndims && inRange; ++d) {
                        // std::max keeps a negative size from becoming a large unsigned bound. idx
                        // is written as it goes but used only when every index fits.
                        inRange = plain.dims[d] < static_cast<uint32_t>(std::max(sizes[d], 0));
                        idx[d] = static_cast<int>(plain.dims[d]);
                    }
                    if (inRange)
                        t->Cell(idx, std::make_unique<OmNumber>(
                                         plain.value, OmFormatSpec(plain.type, plain.width, plain.decimals)));
                    else
                        readCell(plain.toJson(), i);  // names the index out of range
                } else if (plain.ok) {
                    readCell(plain.toJson(), i);
                } else {
                    readCell(json::from_msgpack(bin.begin() + static_cast<std::ptrdiff_t>(pos),
                                                bin.begin() + static_cast<std::ptrdiff_t>(pos + n)),
                             i);
                }
                pos += n;
            }
        } else {
            for (std::size_t i = 0; i < m->size(); ++i) readCell((*m)[i], i);
        }
    }
    return t;
}

// The one-argument form always includes the cells.
json tableToJson(const OmPivotTable& t) {
    return tableToJson(t, true);
}

// Appends a framed fixed record for a plain number cell given as raw fields. It returns false,
// appending nothing, when any field is outside the ranges PlainNumber::from accepts, so the caller
// can pack the entry some other way. The 4-byte little-endian prefix n = 2 + 4 * indexes + 12 is
// the frame tableFromJson reads.
bool packPlainNumber(const std::vector<std::uint64_t>& at, double value, std::uint64_t type,
                     std::uint64_t width, std::uint64_t decimals, std::vector<std::uint8_t>& packed) {
    if (at.size() > 255 || type > 255 || decimals > 255 || width > (type == 1 || type == 2 ? 65535u : 255u))
        return false;
    for (std::uint64_t i : at)
        if (i > INT32_MAX) return false;
    const std::size_t n = 2 + at.size() * 4 + 12;
    const std::uint8_t length[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    packed.insert(packed.end(), length, length + 4);
    PlainNumber::write(at, value, static_cast<int>(type), static_cast<int>(width), static_cast<int>(decimals),
                       packed);
    return true;
}

// Frames one cell entry of the packed form. The entry becomes a fixed record when from() accepts
// it and its MessagePack bytes otherwise, in both cases behind a 4-byte little-endian length.
void packCellEntry(const json& entry, std::vector<std::uint8_t>& packed) {
    PlainNumber plain;
    std::vector<std::uint8_t> bytes;
    if (plain.from(entry))
        plain.write(bytes);
    else
        bytes = json::to_msgpack(entry);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    for (int k = 0; k < 4; ++k) packed.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    packed.insert(packed.end(), bytes.begin(), bytes.end());
}

// The cells array of the table's JSON form, printed one cell at a time as
// dump(indent) prints an array standing `depth` levels deep.
// A number cell with nothing but its value and format, appended as the
// dump of {"at": index, "cell": cellToJson(cell)} with its lines moved in by
// `inner` would be, without making that JSON (the bulk of a big table);
// false, appending nothing, for any other cell.
static bool plainNumberText(const OmCellText& c, const std::vector<int>& index, int indent,
                            const std::string& inner, std::string& out) {
    // Matches the exact type OmNumber only, so a type derived from it takes the general path.
    if (typeid(c) != typeid(OmNumber)) return false;
    const OmNumber& n = static_cast<const OmNumber&>(c);
    // With all of these absent, Visit and writeCommon would write only kind, value and format, and
    // no meta.
    if (n.hasText() || !n.Footnotes().empty() || !n.getMarkers().empty() || n.hasCellStyles() ||
        n.hasCellAlignment() || n.hasMeta())
        return false;
    // indent < 0 means compact output, as dump(-1) prints it: no line breaks, and ":" with no
    // space.
    const bool pretty = indent >= 0;
    // Starts a new line level steps below the entry. inner already holds the line feed and the
    // array's indentation, and indent * level spaces are added to it.
    auto line = [&](int level) {
        if (!pretty) return;
        out += inner;
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    const char* colon = pretty ? ": " : ":";
    out += '{';
    line(1);
    out.append("\"at\"").append(colon);
    if (index.empty()) {
        out += "[]";
    } else {
        out += '[';
        for (std::size_t i = 0; i < index.size(); ++i) {
            if (i) out += ',';
            line(2);
            out += std::to_string(index[i]);
        }
        line(1);
        out += ']';
    }
    out += ',';
    line(1);
    out.append("\"cell\"").append(colon).append("{");
    line(2);
    // Keys appear sorted (at, cell; format, kind, value; decimals, type, width) because
    // nlohmann::json objects keep their keys ordered, so this text matches what dump prints.
    out.append("\"format\"").append(colon).append("{");
    const OmFormatSpec& f = n.getFormat();
    line(3);
    out.append("\"decimals\"").append(colon).append(std::to_string(f.decimals())).append(",");
    line(3);
    out.append("\"type\"").append(colon).append(std::to_string(f.type())).append(",");
    line(3);
    out.append("\"width\"").append(colon).append(std::to_string(f.width()));
    line(2);
    out += "},";
    line(2);
    out.append("\"kind\"").append(colon).append("\"number\",");
    line(2);
    // The value goes through a json dump so the number prints exactly as on the general path, with
    // NaN as null.
    out.append("\"value\"").append(colon).append(json(n.getValue()).dump());
    line(1);
    out += '}';
    line(0);
    out += '}';
    return true;
}

// Streams the cells array through out, one element per call, as dump(indent) would print it depth
// levels deep. With indent 2 and depth 1, elements start at 4 spaces and "]" at 2. none prints
// "[]", just as dump prints an empty array.
static void printCells(bool none, const std::function<void(const CellVisitor&)>& cells, int indent, int depth,
                       const std::function<void(const std::string&)>& out) {
    if (none) return out("[]");
    const bool pretty = indent >= 0;
    const std::string inner =
        pretty ? "\n" + std::string(static_cast<std::size_t>(indent * (depth + 1)), ' ') : "";
    out("[");
    bool first = true;
    std::string text;
    cells([&](const std::vector<int>& index, const OmCellText& cell) {
        // text is reused from cell to cell and starts with the separating comma and the element's
        // line break.
        text.assign(first ? "" : ",").append(inner);
        if (!plainNumberText(cell, index, pretty ? indent : -1, inner, text)) {
            // The general path builds the entry's JSON and dumps it, then pushes its inner lines
            // in by the array's indentation.
            std::string entry = json{{"at", index}, {"cell", cellToJson(cell)}}.dump(indent);
            if (pretty)  // the element's own lines move in to where the array stands; strings hold no raw
                         // line feeds
                for (std::size_t at = entry.find('\n'); at != std::string::npos;
                     at = entry.find('\n', at + inner.size()))
                    entry.replace(at, 1, inner);
            text += entry;
        }
        out(text);
        first = false;
    });
    out(pretty ? "\n" + std::string(static_cast<std::size_t>(indent * depth), ' ') + "]" : "]");
}

// Prints a table shape whose cells member holds kCellsMark, as tableToJson(t, false) writes it.
// The dumped, quoted mark is replaced by the streamed cells array, so a big table's cells never
// form one JSON value. Without the mark the shape is printed whole. depth must be the cells
// array's nesting level in the shape for the indentation to line up.
void printWithCells(const json& shape, bool noCells, const std::function<void(const CellVisitor&)>& cells,
                    int indent, int depth, const std::function<void(const std::string&)>& out) {
    const std::string text = shape.dump(indent);
    const std::string mark = json(kCellsMark).dump();
    const std::size_t at = text.find(mark);
    if (at == std::string::npos) return out(text);
    out(text.substr(0, at));
    printCells(noCells, cells, indent, depth, out);
    out(text.substr(at + mark.size()));
}

// Passes the table's cells in iterator order; the table has none when the first iterator holds no
// cell.
void printWithCells(const json& shape, const OmPivotTable& t, int indent, int depth,
                    const std::function<void(const std::string&)>& out) {
    printWithCells(
        shape, !t.FirstCell().Cell(),
        [&t](const CellVisitor& each) {
            for (OmPivotTable::Iterator it = t.FirstCell(); it.Cell(); ++it) each(it.Index(), *it.Cell());
        },
        indent, depth, out);
}

// Writes every member, defaults included, in the shape tableFromJson reads. With withCells false,
// kCellsMark stands in the cells member for printWithCells to fill.
json tableToJson(const OmPivotTable& t, bool withCells) {
    json o;
    o["label"] = cellToJson(t.Label());
    o["templateName"] = optionalCellOut(t.TemplateName());
    o["title"] = cellToJson(t.TableTitle());
    o["cornerText"] = optionalCellOut(t.CornerText());
    o["caption"] = optionalCellOut(t.Caption());
    o["titleVisible"] = t.TitleVisible();
    // Each footnote always has all three members, with null for a missing text or marker.
    json fn = json::array();
    for (const OmFootnote& f : t.Footnotes())
        fn.push_back(json{{"text", optionalCellOut(f.Text())},
                          {"marker", optionalCellOut(f.Marker())},
                          {"value", f.Value()}});
    o["footnotes"] = std::move(fn);
    o["tableId"] = t.TableId();
    o["warnings"] = t.IsWarnings();
    o["notes"] = t.IsNotes();
    o["scratched"] = t.IsScratched();
    o["fastTable"] = t.fastTable();

    json dims = json::array();
    for (int i = 0; i < t.NDimensions(); ++i) {
        const OmDimension& d = *t.Dimension(i);
        const OmDimensionNode& r = d.Root();
        dims.push_back(json{{"label", cellToJson(d.Label())},
                            {"categories", categoriesToJson(r)},
                            {"flag", d.Flag()},
                            {"labelHidden", d.IsLabelHidden()},
                            {"categoriesHidden", d.IsCategoriesHidden()},
                            {"lastCategoryShown", d.IsLastCategoryShown()},
                            {"number", r.Number()},
                            {"byteA", r.ByteA()},
                            {"byteB", r.ByteB()},
                            {"nodeFlag", r.Flag()},
                            {"nodeKey", r.Key()}});
    }
    o["dimensions"] = std::move(dims);
    // The axes are written as arrays of dimension numbers, the form readAxis reads.
    o["rows"] = t.Rows();
    o["columns"] = t.Columns();
    o["layers"] = t.Layers();
    if (withCells) {
        json cells = json::array();
        // One entry per stored cell, in iterator order, each with its full index.
        for (OmPivotTable::Iterator it = t.FirstCell(); it.Cell(); ++it)
            cells.push_back(json{{"at", it.Index()}, {"cell", cellToJson(*it.Cell())}});
        o["cells"] = std::move(cells);
    } else {
        o["cells"] = kCellsMark;
    }

    o["show"] = t.Show();
    o["hasMarkers"] = t.hasMarkers();
    o["rotateRowLabels"] = t.RotateRowLabels();
    o["rotateColumnLabels"] = t.RotateColumnLabels();
    o["hasSplits"] = t.HasSplits();
    o["optionNumber"] = t.OptionNumber();
    o["minColumnWidth"] = t.MinColumnWidth();
    o["maxColumnWidth"] = t.MaxColumnWidth();
    o["minRowWidth"] = t.MinRowWidth();
    o["maxRowWidth"] = t.MaxRowWidth();
    o["areaFormats"] = areaFormatsToJson(t);
    o["borderInfo"] = hostTextToJson(t.getBorderInfo());
    o["tableLookInfo"] = hostTextToJson(t.getTableLookInfo());
    o["tablePropertiesInfo"] = hostTextToJson(t.getTablePropertiesInfo());
    o["customWidths"] = t.getTableCustomWidths();
    o["tableLocale"] = hostTextToJson(t.TableLocale());
    o["layerLoc"] = t.getLayerLoc();
    o["backendSettings"] = backendSettingsToJson(t.getBackendSettings());
    o["labelsOnly"] = t.getLabelsOnly();
    o["auxiliaryFlag"] = t.auxiliaryFlag();
    o["removedFootnotes"] = t.HasRemovedFootnotes();
    o["lang"] = t.getLang();
    o["variableMode"] = t.getVariableMode();
    o["valueMode"] = t.getValueMode();
    o["startColor"] = t.getStartColor();
    o["endColor"] = t.getEndColor();
    o["showCaption"] = t.showCaption();
    o["customHeights"] = t.getTableCustomHeights();
    json ecs = json::array();
    // Each map entry becomes a two-element array, the [key, value] form the reader wants.
    for (const auto& kv : t.emptyCellStyles()) ecs.push_back(json{kv.first, kv.second});
    o["emptyCellStyles"] = std::move(ecs);
    json props = json::array();
    for (const OmCellProperties& p : t.cellStyles())
        props.push_back(json{{"style", p.style ? styleToJson(*p.style) : json(nullptr)},
                             {"alignment", p.alignment ? alignmentToJson(*p.alignment) : json(nullptr)}});
    o["cellProperties"] = std::move(props);
    o["miscProperties"] = hostTextToJson(t.getMiscProperties());
    return o;
}

// ---------------------------------------------------------------------------
// Other output objects

namespace {

// The label may be any cell kind and is set only when given.
void readLabel(const json& j, const std::string& path, OmOutputObject& o) {
    if (const json* m = member(j, "label")) o.SetLabel(cellFromJson(*m, at(path, "label")));
}

// name and content are raw UTF-8 strings, empty when absent.
std::vector<OmNamedFile> namedFiles(const json& j, const std::string& path) {
    requireArray(j, path, "an array of files ({\"name\", \"content\"})");
    std::vector<OmNamedFile> v;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const std::string p = at(path, i);
        requireObject(j[i], p, "a file object", {"name", "content"});
        OmNamedFile f;
        if (const json* m = member(j[i], "name")) f.name = getRawString(*m, at(p, "name"));
        if (const json* m = member(j[i], "content")) f.content = getRawString(*m, at(p, "content"));
        v.push_back(std::move(f));
    }
    return v;
}

// An absent key gives an empty string. Callers that must tell absence from empty test member
// first, as for xmlDescription, pmml and xml.
std::string raw(const json& obj, const std::string& path, const char* key) {
    const json* m = member(obj, key);
    return m ? getRawString(*m, at(path, key)) : std::string();
}

}  // namespace

// imageData is decoded from base64, and all the other string members are raw text. xmlData and the
// viz, options and graph service members are always set, empty when absent.
std::unique_ptr<OmChart> chartFromJson(const json& j, const std::string& path) {
    requireObject(j, path, "a chart object",
                  {"label", "chartId", "subType", "xmlDescription", "xmlData", "imageData", "vizJSONData",
                   "vizJSONTemplate", "options", "editable", "editor", "csvFiles", "geoJSON", "map",
                   "graphServiceOptions", "graphServiceVariables"});
    auto c = std::make_unique<OmChart>();
    readLabel(j, path, *c);
    if (const json* m = member(j, "chartId"))
        c->setChartId(getInt(*m, at(path, "chartId"), INT64_MIN, INT64_MAX));
    if (const json* m = member(j, "subType"))
        c->SetChartSubType(static_cast<int>(getInt(*m, at(path, "subType"), INT32_MIN, INT32_MAX)));
    if (const json* m = member(j, "editable"))
        c->SetEditable(static_cast<int>(getInt(*m, at(path, "editable"), INT32_MIN, INT32_MAX)));
    if (const json* m = member(j, "editor"))
        c->SetEditor(static_cast<int>(getInt(*m, at(path, "editor"), INT32_MIN, INT32_MAX)));
    if (member(j, "xmlDescription")) c->SetXmlDescription(raw(j, path, "xmlDescription"));
    c->SetXmlData(raw(j, path, "xmlData"));
    if (const json* m = member(j, "imageData"))
        c->SetImageData(base64Decode(getRawString(*m, at(path, "imageData")), at(path, "imageData")));
    c->SetViZJSONData(raw(j, path, "vizJSONData"));
    c->setVizJSONTemplate(raw(j, path, "vizJSONTemplate"));
    c->setOptions(raw(j, path, "options"));
    c->setGraphServiceOptions(raw(j, path, "graphServiceOptions"));
    c->setGraphServiceVariables(raw(j, path, "graphServiceVariables"));
    if (const json* m = member(j, "csvFiles")) c->setCSVFiles(namedFiles(*m, at(path, "csvFiles")));
    if (const json* m = member(j, "geoJSON")) c->setGeoJSON(namedFiles(*m, at(path, "geoJSON")));
    // A null map counts as no map. Otherwise the four map strings are set together, each empty
    // when absent.
    if (const json* m = member(j, "map"); m && !m->is_null()) {
        const std::string p = at(path, "map");
        requireObject(*m, p, "a map object", {"dataMap", "dataMapURI", "refMap", "refMapURI"});
        c->setMapInfo(raw(*m, p, "dataMap"), raw(*m, p, "dataMapURI"), raw(*m, p, "refMap"),
                      raw(*m, p, "refMapURI"));
    }
    return c;
}

// testingData is decoded from base64. pmml and pmmlContainer are set only when present,
// statXMLContainer always.
std::unique_ptr<OmModel> modelFromJson(const json& j, const std::string& path) {
    requireObject(j, path, "a model object",
                  {"label", "modelType", "pmml", "pmmlContainer", "statXMLContainer", "testingData"});
    auto m = std::make_unique<OmModel>();
    readLabel(j, path, *m);
    if (const json* v = member(j, "modelType"))
        m->SetModelType(static_cast<int>(getInt(*v, at(path, "modelType"), INT32_MIN, INT32_MAX)));
    if (member(j, "pmml")) m->SetPMML(raw(j, path, "pmml"));
    if (member(j, "pmmlContainer")) m->SetPMMLContainer(raw(j, path, "pmmlContainer"));
    m->SetStatXMLContainer(raw(j, path, "statXMLContainer"));
    if (const json* v = member(j, "testingData"))
        m->SetBinaryDataStream(
            base64Decode(getRawString(*v, at(path, "testingData")), at(path, "testingData")));
    return m;
}

// The JSON text, path and options are always set as raw strings, empty when absent; procedureName
// is host text.
std::unique_ptr<OmInteractive> interactiveFromJson(const json& j, const std::string& path) {
    requireObject(j, path, "an interactive object",
                  {"label", "json", "procedureName", "jsonPath", "options", "geoJSON"});
    auto o = std::make_unique<OmInteractive>();
    readLabel(j, path, *o);
    o->setInteractiveJSON(raw(j, path, "json"));
    if (const json* m = member(j, "procedureName"))
        o->setProcedureName(getText(*m, at(path, "procedureName")));
    o->setJSONPath(raw(j, path, "jsonPath"));
    o->setOptions(raw(j, path, "options"));
    if (const json* m = member(j, "geoJSON")) o->setGeoJSON(namedFiles(*m, at(path, "geoJSON")));
    return o;
}

// displayXML is always set; xml only when present.
std::unique_ptr<OmAnswerTree> treeFromJson(const json& j, const std::string& path) {
    requireObject(j, path, "a tree object", {"label", "displayXML", "xml"});
    auto t = std::make_unique<OmAnswerTree>();
    readLabel(j, path, *t);
    t->SetUncompressedDisplayXML(raw(j, path, "displayXML"));
    if (member(j, "xml")) t->SetXml(raw(j, path, "xml"));
    return t;
}

// The name and the two texts are host text; each member is applied only when present.
std::unique_ptr<OmProcedure> procedureFromJson(const json& j, const std::string& path) {
    requireObject(j, path, "a procedure object", {"name", "text2", "text3", "label", "titleFlag"});
    auto p = std::make_unique<OmProcedure>();
    readLabel(j, path, *p);
    if (const json* m = member(j, "name")) p->setName(getText(*m, at(path, "name")));
    if (const json* m = member(j, "text2")) p->setText2(getText(*m, at(path, "text2")));
    if (const json* m = member(j, "text3")) p->setText3(getText(*m, at(path, "text3")));
    if (const json* m = member(j, "titleFlag")) p->setTitleFlag(getBool(*m, at(path, "titleFlag")));
    return p;
}

// A heading carries only a label and a title flag.
std::unique_ptr<OmHeading> headingFromJson(const json& j, const std::string& path) {
    requireObject(j, path, "a heading object", {"label", "titleFlag"});
    auto h = std::make_unique<OmHeading>();
    readLabel(j, path, *h);
    if (const json* m = member(j, "titleFlag")) h->setTitleFlag(getBool(*m, at(path, "titleFlag")));
    return h;
}

// pageTitle chooses the type, so it is read first and an OmPageTitle is built in place of a plain
// OmTextBlock. The remaining members are set the same way on either.
std::unique_ptr<OmTextBlock> textBlockFromJson(const json& j, const std::string& path) {
    requireObject(j, path, "a text block object", {"label", "lines", "log", "pageTitle"});
    bool page = false;
    if (const json* m = member(j, "pageTitle")) page = getBool(*m, at(path, "pageTitle"));
    std::unique_ptr<OmTextBlock> b = page ? std::make_unique<OmPageTitle>() : std::make_unique<OmTextBlock>();
    readLabel(j, path, *b);
    if (const json* m = member(j, "lines")) b->setLines(getTextList(*m, at(path, "lines"), true));
    if (const json* m = member(j, "log")) b->setLogFlag(getBool(*m, at(path, "log")));
    return b;
}

// The tag, commands, subtypes and labels are host text. The types are signed 32-bit integers
// passed as one list.
std::unique_ptr<OMSObjectSelector> selectorFromJson(const json& j, const std::string& path) {
    requireObject(j, path, "a selector object",
                  {"tag", "viewerSpecified", "destinationIsViewer", "types", "commands", "subtypes", "labels",
                   "instances"});
    auto s = std::make_unique<OMSObjectSelector>();
    if (const json* m = member(j, "tag")) s->SetOMSTag(getText(*m, at(path, "tag")));
    if (const json* m = member(j, "viewerSpecified"))
        s->SetViewerSpecified(getBool(*m, at(path, "viewerSpecified")));
    if (const json* m = member(j, "destinationIsViewer"))
        s->SetDestinationIsViewer(getBool(*m, at(path, "destinationIsViewer")));
    if (const json* m = member(j, "types")) {
        const std::string p = at(path, "types");
        requireArray(*m, p, "an array of object types");
        std::vector<int> kinds;
        for (std::size_t i = 0; i < m->size(); ++i)
            kinds.push_back(static_cast<int>(getInt((*m)[i], at(p, i), INT32_MIN, INT32_MAX)));
        s->SetKinds(kinds);
    }
    if (const json* m = member(j, "commands")) s->SetCommands(getTextList(*m, at(path, "commands"), true));
    if (const json* m = member(j, "subtypes")) s->SetSubtypes(getTextList(*m, at(path, "subtypes"), true));
    if (const json* m = member(j, "labels")) s->SetLabels(getTextList(*m, at(path, "labels"), true));
    // Takes three forms: null selects all instances, "last" selects the last one, and an array
    // selects the listed instance numbers, each at least 1. Any other value fails, and an empty
    // array passes SelectInstances an empty list.
    if (const json* m = member(j, "instances")) {
        const std::string p = at(path, "instances");
        if (m->is_null()) {
            s->SelectAllInstances();
        } else if (m->is_string() && m->get<std::string>() == "last") {
            s->SelectLastInstance();
        } else if (m->is_array()) {
            std::vector<int> n;
            for (std::size_t i = 0; i < m->size(); ++i)
                n.push_back(static_cast<int>(getInt((*m)[i], at(p, i), 1, INT32_MAX)));
            s->SelectInstances(n);
        } else {
            fail(p, "null, \"last\" or an array of instance numbers", *m);
        }
    }
    return s;
}

}  // namespace vxml
