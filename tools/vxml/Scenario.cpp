#include "Scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "BulkCells.h"
#include "ChartBase.h"
#include "ChartString.h"
#include "FacSTDictionary.h"
#include "JsonObjects.h"
#include "KovaCommon.h"
#include "KovaJVM.h"
#include "KovaPlatform.h"
#include "KovaServices.h"
#include "OLang.h"

namespace vxml {

std::map<std::string, CallPreparer>& scenarioOps() {
    static std::map<std::string, CallPreparer> m;
    return m;
}

const std::vector<std::string>& knownOperations() {
    static const std::vector<std::string> ops = {"addProcedure",     "addHeading",         "addTextBlock",
                                                 "SetPageTitle",     "setLevel",           "setLast",
                                                 "EndProcedure",     "addSelector",        "removeOMSTag",
                                                 "LogLine",          "FlushLog",           "EndLog",
                                                 "addPivotTable",    "addChart",           "addModel",
                                                 "addInteractive",   "addAnswerTree",      "GetData",
                                                 "Export",           "SetChartSize",       "SetCommandName",
                                                 "SetExportImages",  "SetExportImageMaps", "SetImageRootName",
                                                 "SetImageSeedName", "SetJavaScriptFile",  "SetReportTitle",
                                                 "SetTableStyle",    "setAllowPivoting",   "setFileName",
                                                 "setImageFormat",   "setTreeFormat",      "setOutputFormat",
                                                 "SetReportURLs"};
    return ops;
}

std::string typeName(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        case json::value_t::discarded:
            return "nothing";
        default:
            return "number";
    }
}

void badInput(const std::string& path, const std::string& expected, const json* got) {
    std::string msg = path + ": expected " + expected;
    if (got) msg += ", got " + typeName(*got);
    throw UsageError(msg);
}

const json& member(const json& obj, const char* key, const std::string& path) {
    if (!obj.is_object()) badInput(path, "an object", &obj);
    auto it = obj.find(key);
    if (it == obj.end()) badInput(path + "." + key, "a value (it is required)", nullptr);
    return *it;
}

const json* optionalMember(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string getString(const json& obj, const char* key, const std::string& path) {
    const json& v = member(obj, key, path);
    if (!v.is_string()) badInput(path + "." + key, "a string", &v);
    return v.get<std::string>();
}

std::string getString(const json& obj, const char* key, const std::string& path, const std::string& dflt) {
    const json* v = optionalMember(obj, key);
    if (!v) return dflt;
    if (!v->is_string()) badInput(path + "." + key, "a string", v);
    return v->get<std::string>();
}

bool getBool(const json& obj, const char* key, const std::string& path, bool dflt) {
    const json* v = optionalMember(obj, key);
    if (!v) return dflt;
    if (!v->is_boolean()) badInput(path + "." + key, "true or false", v);
    return v->get<bool>();
}

double getNumber(const json& obj, const char* key, const std::string& path) {
    const json& v = member(obj, key, path);
    if (!v.is_number()) badInput(path + "." + key, "a number", &v);
    return v.get<double>();
}

long long getInteger(const json& obj, const char* key, const std::string& path, long long lo, long long hi) {
    const json& v = member(obj, key, path);
    if (v.is_number_unsigned()) {
        unsigned long long u = v.get<unsigned long long>();
        if (hi >= 0 && u <= static_cast<unsigned long long>(hi) && static_cast<long long>(u) >= lo)
            return static_cast<long long>(u);
    } else if (v.is_number_integer()) {
        long long x = v.get<long long>();
        if (x >= lo && x <= hi) return x;
    }
    badInput(path + "." + key, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi), &v);
}

std::vector<std::string> getStringList(const json& obj, const char* key, const std::string& path) {
    const json& v = member(obj, key, path);
    if (!v.is_array()) badInput(path + "." + key, "a list of strings", &v);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_string()) badInput(path + "." + key + "[" + std::to_string(i) + "]", "a string", &v[i]);
        out.push_back(v[i].get<std::string>());
    }
    return out;
}

void checkKeys(const json& obj, const std::vector<std::string>& allowed, const std::string& path) {
    if (!obj.is_object()) badInput(path, "an object", &obj);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool ok = false;
        for (const auto& a : allowed) ok = ok || a == it.key();
        if (!ok) {
            std::string list;
            for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
            throw UsageError(path + "." + it.key() + ": unknown member (expected one of: " + list + ")");
        }
    }
}

std::string toBackendText(const std::string& utf8) {
    return ChartString().assignUTF8(utf8).toKOVAMB();
}

namespace {

// Applies the `host` member to the host layer.
void setUpHost(const json& root, const RunOptions& options) {
    kovahost::resetPlatform();
    kovahost::unpinClock();
    kovahost::resetChannel();
    const json* hostp = optionalMember(root, "host");
    static const json kEmpty = json::object();
    const json& host = hostp ? *hostp : kEmpty;
    const std::string p = "$.host";
    checkKeys(
        host,
        {"clock", "timeZone", "utf8", "localeName", "encoding", "outputLanguage", "strings", "tableLook",
         "warningTableLook", "tableFitMode", "cellStyles", "channelRefuseAfter", "errorMessageValues", "jvm"},
        p);
    if (optionalMember(host, "clock")) {
        double t = getNumber(host, "clock", p);
        if (!std::isfinite(t) || t < 0 || t > 253402300799.0)
            badInput(p + ".clock", "seconds since 1970 up to the year 9999", &host["clock"]);
        kovahost::pinClock(t);
    }
    kovahost::setTimeZone(getString(host, "timeZone", p, ""));
    kovahost::setUTF8Mode(getBool(host, "utf8", p, true));
    if (const json* l = optionalMember(host, "localeName")) {
        if (!l->is_string()) badInput(p + ".localeName", "a string", l);
        std::string name = l->get<std::string>();
        kovahost::setDefaultLocaleName(name.empty() ? nullptr : name.c_str());
    }
    std::string enc = getString(host, "encoding", p, "");
    if (!enc.empty()) {
        std::size_t n = 0;
        char* probe = KOVAMBTranscodeGeneric("a", 1, "UTF-8", enc.c_str(), &n);
        if (!probe) badInput(p + ".encoding", "an encoding name that iconv knows", &host["encoding"]);
        KOVAMBRelease(probe);
        kovahost::setEncoding(enc);
    }
    kovahost::setOutputLanguage(getString(host, "outputLanguage", p, "en"));
    std::map<std::string, std::string> strings;
    if (const json* s = optionalMember(host, "strings")) {
        if (!s->is_object()) badInput(p + ".strings", "an object of texts by key", s);
        for (auto it = s->begin(); it != s->end(); ++it) {
            if (!it->is_string()) badInput(p + ".strings." + it.key(), "a string", &*it);
            strings[it.key()] = it->get<std::string>();
        }
    }
    kovahost::setStringOverrides(strings);
    for (const char* key : {"tableLook", "warningTableLook"}) {
        const json* v = optionalMember(host, key);
        if (v && !v->is_null() && !v->is_string()) badInput(p + "." + key, "a file name or null", v);
        std::string name = v && v->is_string() ? v->get<std::string>() : std::string();
        const char* arg = v && v->is_string() ? name.c_str() : nullptr;
        if (std::string(key) == "tableLook")
            kovahost::setTableLook(arg);
        else
            kovahost::setWarningTableLook(arg);
    }
    if (optionalMember(host, "tableFitMode"))
        kovahost::setTableFitMode(static_cast<int>(getInteger(host, "tableFitMode", p, -1000000, 1000000)));
    if (optionalMember(host, "channelRefuseAfter"))
        kovahost::setChannelRefuseAfter(getInteger(host, "channelRefuseAfter", p, 0, (1LL << 53)));
    if (const json* v = optionalMember(host, "errorMessageValues")) {
        if (!v->is_array() || v->size() != 2 || !(*v)[0].is_number_integer() || !(*v)[1].is_number_integer())
            badInput(p + ".errorMessageValues", "a list of two whole numbers", v);
        kovahost::setErrorMessageValues((*v)[0].get<int64_t>(), (*v)[1].get<int64_t>());
    }
    kovahost::setJvmAvailable(getBool(host, "jvm", p, true));
    if (!options.log.empty()) kovahost::setDebugLogPath(options.log);
    if (!options.dumpDir.empty()) ::setenv("DumpXMLPath", options.dumpDir.c_str(), 1);
}

struct Prepared {
    std::string op;
    std::string path;
    PreparedCall call;
};

std::vector<Prepared> prepareCalls(ScenarioContext& ctx, const json& root) {
    const json& calls = member(root, "calls", "$");
    if (!calls.is_array()) badInput("$.calls", "a list of calls", &calls);
    std::vector<Prepared> out;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string path = "$.calls[" + std::to_string(i) + "]";
        const json& call = calls[i];
        std::string op = getString(call, "op", path);
        auto it = scenarioOps().find(op);
        if (it == scenarioOps().end()) {
            bool known = false;
            for (const auto& k : knownOperations()) known = known || k == op;
            if (known) throw UsageError(path + ".op: operation '" + op + "' is not built yet");
            throw UsageError(path + ".op: unknown operation '" + op + "'");
        }
        out.push_back({op, path, it->second(ctx, call, path)});
    }
    return out;
}

// Builds the scenario's JSON as the parser reads it, except that a table's
// `cells` array is kept packed: each entry as MessagePack bytes behind a
// 4-byte length, in one binary value (JSON text has no binary values, so it
// cannot be mistaken for anything given). A big table's entries then cost
// tens of bytes each until tableFromJson takes them one at a time, instead
// of a tree of JSON objects each.
class PackingReader : public nlohmann::json_sax<json> {
  public:
    json root;

    PackingReader() = default;
    // Cells arrays go to `bulk`, which reads their text from `in` (where the
    // parser reads); the parser goes on at their closing bracket.
    PackingReader(BulkCellReader* bulk, CharWindow* in) : bulk_(bulk), in_(in) {}

    bool null() override { return recording() ? token(Tok::Null) : value(json(nullptr)); }
    bool boolean(bool v) override { return recording() ? token(Tok::Bool, v) : value(json(v)); }
    bool number_integer(number_integer_t v) override {
        return recording() ? token(Tok::Int, static_cast<uint64_t>(v)) : value(json(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        return recording() ? token(Tok::Uint, v) : value(json(v));
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (!recording()) return value(json(v));
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return token(Tok::Float, bits);
    }
    bool string(string_t& v) override { return recording() ? text(Tok::Str, v) : value(json(std::move(v))); }
    bool binary(binary_t& v) override { return value(json::binary(std::move(v))); }
    bool start_object(std::size_t) override {
        if (recording() || startsEntry()) return openToken(Tok::ObjS);
        return open(json::object(), false);
    }
    bool start_array(std::size_t) override {
        if (recording() || startsEntry()) return openToken(Tok::ArrS);
        // A table's cells: the array is the value of "cells" in an object that is the value of "table".
        const bool pack = !frames_.empty() && frames_.back().v->is_object() && key_ == "cells" &&
                          frames_.back().key == "table";
        if (pack) entries_ = 0;
        open(pack ? json::binary({}) : json::array(), pack);
        if (pack && bulk_) bulk_->take(*in_, frames_.back().v->get_binary(), entries_, kMaxEntryNesting);
        return true;
    }
    bool key(string_t& k) override {
        if (recording()) return text(Tok::Key, k);
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return recording() ? closeToken(Tok::ObjE) : close(); }
    bool end_array() override { return recording() ? closeToken(Tok::ArrE) : close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw e;  // what json::parse throws, with the same message
    }

  private:
    struct Frame {
        json* v;
        std::string key;      // the key this container stands under in its object ("" elsewhere)
        bool packed = false;  // a packed cells array
    };
    std::vector<Frame> frames_;
    std::string key_;
    BulkCellReader* bulk_ = nullptr;
    CharWindow* in_ = nullptr;

    // An entry of a packed array is taken as a list of tokens, not as JSON:
    // a plain number cell is packed straight from them, and only any other
    // entry is made JSON (then MessagePack).
    struct Tok {
        enum Kind : uint8_t { Null, Bool, Int, Uint, Float, Str, Key, ObjS, ObjE, ArrS, ArrE } kind;
        uint64_t bits = 0;            // the boolean, number or float bits
        std::size_t at = 0, len = 0;  // a string's place in texts_
    };
    std::vector<Tok> toks_;
    std::string texts_;
    std::size_t depth_ = 0;     // open containers of the entry being taken
    std::vector<uint64_t> at_;  // a plain entry's indexes
    std::size_t entries_ = 0;   // entries of the open packed array so far

    bool recording() const { return depth_ > 0; }
    bool startsEntry() const { return !frames_.empty() && frames_.back().packed; }
    bool token(Tok::Kind k, uint64_t bits = 0) {
        toks_.push_back({k, bits, 0, 0});
        return true;
    }
    bool text(Tok::Kind k, const std::string& s) {
        toks_.push_back({k, 0, texts_.size(), s.size()});
        texts_ += s;
        return true;
    }
    bool openToken(Tok::Kind k) {
        if (depth_++ == 0) toks_.clear(), texts_.clear();
        // Deeper than any cell its reader takes: refused here, as packing it would recurse once per level.
        if (depth_ > kMaxEntryNesting)
            throw UsageError(path() + "[" + std::to_string(entries_) + "]: expected at most " +
                             std::to_string(kMaxEntryNesting) + " levels of nesting, got deeper nesting");
        return token(k);
    }
    // A cell's reader allows kMaxJsonNesting levels of cells, each a few JSON levels deep.
    static constexpr std::size_t kMaxEntryNesting = 4 * kMaxJsonNesting + 16;
    // The JSON path of the open packed array.
    std::string path() const {
        std::string p = "$";
        for (std::size_t i = 1; i < frames_.size(); ++i) {
            const json& parent = *frames_[i - 1].v;
            if (parent.is_array())
                p += "[" + std::to_string(parent.size() - 1) + "]";
            else
                p += "." + frames_[i].key;
        }
        return p;
    }
    bool closeToken(Tok::Kind k) {
        token(k);
        if (--depth_ == 0) packEntry();
        return true;
    }
    bool textIs(const Tok& t, const char* s) const { return texts_.compare(t.at, t.len, s) == 0; }

    // The tokens as a plain number cell entry: {"at": [unsigned...], "cell":
    // {"kind": "number", "value": number, "format": {"type", "width",
    // "decimals": unsigned}}}, members in any order, each once.
    bool plain(std::vector<uint64_t>& at, double& value, uint64_t (&format)[3]) const {
        std::size_t i = 0;
        const std::size_t n = toks_.size();
        auto is = [&](Tok::Kind k) { return i < n && toks_[i].kind == k; };
        if (!is(Tok::ObjS)) return false;
        ++i;
        bool haveAt = false, haveCell = false;
        while (is(Tok::Key)) {
            const Tok& k = toks_[i++];
            if (textIs(k, "at") && !haveAt) {
                haveAt = true;
                if (!is(Tok::ArrS)) return false;
                for (++i; is(Tok::Uint); ++i) at.push_back(toks_[i].bits);
                if (!is(Tok::ArrE)) return false;
                ++i;
            } else if (textIs(k, "cell") && !haveCell) {
                haveCell = true;
                if (!is(Tok::ObjS)) return false;
                ++i;
                bool kind = false, haveValue = false, haveFormat = false;
                while (is(Tok::Key)) {
                    const Tok& m = toks_[i++];
                    if (textIs(m, "kind") && !kind) {
                        if (!is(Tok::Str) || !textIs(toks_[i], "number")) return false;
                        kind = true, ++i;
                    } else if (textIs(m, "value") && !haveValue) {
                        const Tok& v = toks_[i];
                        if (is(Tok::Uint))
                            value = static_cast<double>(v.bits);
                        else if (is(Tok::Int))
                            value = static_cast<double>(static_cast<int64_t>(v.bits));
                        else if (is(Tok::Float))
                            std::memcpy(&value, &v.bits, 8);
                        else
                            return false;
                        haveValue = true, ++i;
                    } else if (textIs(m, "format") && !haveFormat) {
                        if (!is(Tok::ObjS)) return false;
                        ++i;
                        bool seen[3] = {false, false, false};
                        static const char* const kNames[3] = {"type", "width", "decimals"};
                        while (is(Tok::Key)) {
                            const Tok& f = toks_[i++];
                            int which = -1;
                            for (int w = 0; w < 3; ++w)
                                if (textIs(f, kNames[w])) which = w;
                            if (which < 0 || seen[which] || !is(Tok::Uint)) return false;
                            seen[which] = true;
                            format[which] = toks_[i++].bits;
                        }
                        if (!is(Tok::ObjE) || !seen[0] || !seen[1] || !seen[2]) return false;
                        haveFormat = true, ++i;
                    } else {
                        return false;
                    }
                }
                if (!is(Tok::ObjE) || !kind || !haveValue || !haveFormat) return false;
                ++i;
            } else {
                return false;
            }
        }
        return is(Tok::ObjE) && haveAt && haveCell && i + 1 == n;
    }

    // The tokens as JSON, built with a stack of its own as the reader does.
    json entryJson() const {
        json out;
        std::vector<json*> open;
        std::string key;
        for (const Tok& t : toks_) {
            json v;
            switch (t.kind) {
                case Tok::Null:
                    break;
                case Tok::Bool:
                    v = t.bits != 0;
                    break;
                case Tok::Int:
                    v = static_cast<int64_t>(t.bits);
                    break;
                case Tok::Uint:
                    v = t.bits;
                    break;
                case Tok::Float: {
                    double d;
                    std::memcpy(&d, &t.bits, 8);
                    v = d;
                    break;
                }
                case Tok::Str:
                    v = texts_.substr(t.at, t.len);
                    break;
                case Tok::Key:
                    key = texts_.substr(t.at, t.len);
                    continue;
                case Tok::ObjS:
                    v = json::object();
                    break;
                case Tok::ArrS:
                    v = json::array();
                    break;
                case Tok::ObjE:
                case Tok::ArrE:
                    open.pop_back();
                    continue;
            }
            json* at;
            if (open.empty()) {
                out = std::move(v);
                at = &out;
            } else if (open.back()->is_array()) {
                open.back()->push_back(std::move(v));
                at = &open.back()->back();
            } else {
                at = &((*open.back())[key] = std::move(v));
            }
            if (t.kind == Tok::ObjS || t.kind == Tok::ArrS) open.push_back(at);
        }
        return out;
    }

    void packEntry() {
        ++entries_;
        std::vector<std::uint8_t>& bin = frames_.back().v->get_binary();
        std::vector<uint64_t>& at = at_;
        at.clear();
        double value = 0;
        uint64_t format[3] = {0, 0, 0};
        if (plain(at, value, format) && packPlainNumber(at, value, format[0], format[1], format[2], bin))
            return;
        packCellEntry(entryJson(), bin);
    }

    // Where a new value goes.
    json* place(json&& v) {
        if (frames_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& top = frames_.back();
        if (top.v->is_array()) {
            top.v->push_back(std::move(v));
            return &top.v->back();
        }
        json& slot = (*top.v)[key_];
        slot = std::move(v);
        return &slot;
    }
    bool value(json&& v) {
        // A scalar entry of a packed array (no cell; its reader names the fault).
        if (startsEntry()) {
            ++entries_;
            packCellEntry(v, frames_.back().v->get_binary());
            return true;
        }
        place(std::move(v));
        return true;
    }
    bool open(json&& v, bool packed) {
        const std::string key = !frames_.empty() && frames_.back().v->is_object() ? key_ : std::string();
        json* at = place(std::move(v));
        frames_.push_back({at, key, packed});
        return true;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }
};

// A scenario file read in chunks as the parser asks for its characters, so
// that a big scenario's text is never held whole beside what it builds.
// Only a regular file is read, and never more than `cap` bytes of it. Or a
// text in memory, read the same way, for the same parse.
class ChunkedFile : public CharWindow {
  public:
    ChunkedFile(const char* text, std::size_t size) : cap_(size), data_(text), len_(size), eof_(true) {}
    ChunkedFile(const std::string& path, std::size_t cap) : cap_(cap) {
        // Non-blocking so that opening a FIFO cannot hang; it is refused below.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) fail("cannot open file for reading: " + std::string(std::strerror(errno)));
        struct stat st;
        if (::fstat(fd_, &st) != 0)
            fail("cannot open file for reading: " + std::string(std::strerror(errno)));
        if (!S_ISREG(st.st_mode))
            fail(std::string("cannot open file for reading: not a regular file") +
                 (S_ISDIR(st.st_mode)    ? " (a directory)"
                  : S_ISFIFO(st.st_mode) ? " (a FIFO)"
                                         : ""));
        if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > cap_) tooLarge();
        buf_.resize(std::size_t(1) << 20);
        data_ = buf_.data();
    }
    ~ChunkedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;

    // False at the end of the file; else the next character is at hand.
    bool more() { return pos_ < len_ || refill(); }
    char peek() const { return data_[pos_]; }
    void advance() { ++pos_; }

    std::pair<const char*, std::size_t> window() override {
        if (!more()) return {nullptr, 0};
        return {data_ + pos_, len_ - pos_};
    }
    void consume(std::size_t n) override { pos_ += n; }

  private:
    __attribute__((noinline)) bool refill() {
        if (eof_) return false;
        for (;;) {
            const ssize_t n = ::read(fd_, &buf_[0], buf_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("read failed: " + std::string(std::strerror(errno)));
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            total_ += len_;
            if (total_ > cap_) fail("cannot read: grew past the size limit while read");
            eof_ = n == 0;
            return !eof_;
        }
    }

  public:
    // The characters as the JSON parser takes them: an input iterator, and
    // a default-made one standing for the end.
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = char;
        Iterator() = default;
        explicit Iterator(ChunkedFile* f) : f_(f) {}
        char operator*() const { return f_->peek(); }
        Iterator& operator++() {
            f_->advance();
            return *this;
        }
        bool operator==(const Iterator& o) const { return atEnd() == o.atEnd(); }
        bool operator!=(const Iterator& o) const { return !(*this == o); }

      private:
        bool atEnd() const { return !f_ || !f_->more(); }
        ChunkedFile* f_ = nullptr;
    };

  private:
    // The caller names the file.
    [[noreturn]] void fail(const std::string& why) { throw UsageError(why); }
    [[noreturn]] void tooLarge() {
        fail("cannot read: larger than " + std::to_string(cap_) + " bytes, the limit for this input");
    }
    std::size_t cap_;
    int fd_ = -1;
    std::string buf_;
    const char* data_ = nullptr;
    std::size_t pos_ = 0, len_ = 0, total_ = 0;
    bool eof_ = false;
};

json checkedRoot(json root) {
    if (!root.is_object()) badInput("$", "an object with host, factory and calls", &root);
    checkKeys(root, {"host", "factory", "calls", "description"}, "$");
    auto description = root.find("description");
    if (description != root.end() && !description->is_string())
        badInput("$.description", "a string", &*description);
    return root;
}

// Reads the scenario's JSON. With the bulk reader, any fault at all (not
// JSON, or a cells array it leaves to the streaming reader) has the whole
// text read again by the streaming reader alone, which names the fault as
// it always has: its messages give places in the text, which its parser no
// longer knows once cells arrays have been read past it.
// `open` gives the text to read (afresh for each reading); `streaming` reads
// it with the streaming reader alone.
template <class Open, class Streaming>
json parseScenarioWith(const std::string& file, ScenarioReader how, std::size_t pieceBytes,
                       ScenarioReadReport* report, Open&& open, Streaming&& streaming) {
    if (how == ScenarioReader::Bulk) {
        BulkCellReader bulk(pieceBytes);
        bool retry = false;
        json root;
        try {
            std::unique_ptr<ChunkedFile> in = open();
            PackingReader reader(&bulk, in.get());
            json::sax_parse(ChunkedFile::Iterator(in.get()), ChunkedFile::Iterator(), &reader);
            root = std::move(reader.root);
        } catch (const BulkCellReader::Retry&) {
            retry = true;
        } catch (const json::exception&) {
            retry = true;
        }
        if (report) {
            report->retried = retry;
            report->pieces = bulk.counts().pieces;
            report->stretches = bulk.counts().stretches;
            report->bulkEntries = bulk.counts().entries;
            report->plainBulkEntries = bulk.counts().plainEntries;
        }
        if (!retry) return checkedRoot(std::move(root));
    }
    json root;
    try {
        // The reader keeps its own stack, so depth costs no recursion.
        PackingReader reader;
        streaming(reader);
        root = std::move(reader.root);
    } catch (const json::exception& e) {
        throw UsageError(file + ": not JSON: " + e.what());
    }
    return checkedRoot(std::move(root));
}

}  // namespace

json readScenarioJson(const std::string& file, const std::string& text, ScenarioReader how,
                      std::size_t pieceBytes, ScenarioReadReport* report) {
    return parseScenarioWith(
        file, how, pieceBytes, report, [&] { return std::make_unique<ChunkedFile>(text.data(), text.size()); },
        [&](PackingReader& r) { json::sax_parse(text, &r); });
}

json readScenarioJsonFile(const std::string& file, ScenarioReader how, std::size_t pieceBytes,
                          ScenarioReadReport* report) {
    return parseScenarioWith(
        file, how, pieceBytes, report, [&] { return std::make_unique<ChunkedFile>(file, kMaxScenarioBytes); },
        [&](PackingReader& r) {
            ChunkedFile in(file, kMaxScenarioBytes);
            json::sax_parse(ChunkedFile::Iterator(&in), ChunkedFile::Iterator(), &r);
        });
}

namespace {

json parseScenario(const std::string& file, const std::string& text) {
    return readScenarioJson(file, text, ScenarioReader::Bulk);
}

json parseScenarioFile(const std::string& file) {
    return readScenarioJsonFile(file, ScenarioReader::Bulk);
}

void makeFactory(ScenarioContext& ctx, const json& root) {
    std::string kind = getString(root, "factory", "$", "capture");
    if (kind == "capture" || kind == "separate") {
        ctx.capture = kind == "capture";
        ctx.owned.reset(new viewerFactory(ctx.capture));
        ctx.factory = ctx.owned.get();
    } else if (kind == "shared") {
        ctx.factory = viewerFactory::GetInstance();
    } else {
        throw UsageError("$.factory: expected \"capture\", \"separate\" or \"shared\", got \"" + kind + "\"");
    }
}

}  // namespace

void checkScenario(const std::string& file, const std::string& text) {
    json root = parseScenario(file, text);
    setUpHost(root, RunOptions());
    ScenarioContext ctx;
    ctx.file = file;
    makeFactory(ctx, root);
    prepareCalls(ctx, root);
}

static int runParsed(const std::string& file, json root, const RunOptions& options);

namespace {
// A channel file written as the run goes: truncated at the start, then each
// new record appended and flushed at once.
class LiveChannel {
  public:
    ~LiveChannel() {
        if (f_) std::fclose(f_);
    }
    void open(const std::string& path) {
        path_ = path;
        f_ = std::fopen(path.c_str(), "wb");
        if (!f_) throw UsageError(path + ": cannot write: " + std::strerror(errno));
    }
    explicit operator bool() const { return f_ != nullptr; }
    // `all` is every record accepted so far; what is past the written part goes out now.
    void append(const std::string& all) {
        if (all.size() <= written_) return;
        const std::size_t n = all.size() - written_;
        if (std::fwrite(all.data() + written_, 1, n, f_) != n || std::fflush(f_) != 0)
            throw UsageError(path_ + ": cannot write: " + std::strerror(errno));
        written_ = all.size();
    }
    void close() {
        const bool ok = std::fclose(f_) == 0;
        f_ = nullptr;
        if (!ok) throw UsageError(path_ + ": cannot write: " + std::strerror(errno));
    }

  private:
    std::string path_;
    std::FILE* f_ = nullptr;
    std::size_t written_ = 0;
};
}  // namespace

int runScenario(const std::string& file, const std::string& text, const RunOptions& options) {
    return runParsed(file, parseScenario(file, text), options);
}

int runScenarioFile(const std::string& file, const RunOptions& options) {
    return runParsed(file, parseScenarioFile(file), options);
}

static int runParsed(const std::string& file, json root, const RunOptions& options) {
    setUpHost(root, options);
    // The channel's records are kept in memory and written once at the end, through the one
    // file writer, so that the file named by --channel is replaced whole (or, for a FIFO or
    // device, written through) and a run that stops with an error leaves it as it was.
    const bool channel = !options.channel.empty();
    if (channel) kovahost::keepChannelInMemory(true);
    // Paced: the file grows record by record, so that a follower sees each one as it comes.
    LiveChannel live;
    if (channel && options.paceMs >= 0) live.open(options.channel);
    ScenarioContext ctx;
    ctx.file = file;
    try {
        makeFactory(ctx, root);
        std::vector<Prepared> calls = prepareCalls(ctx, root);
        root = json();  // every prepared call holds what it needs; a big table's JSON goes now
        for (auto& c : calls) {
            c.call(ctx);
            if (live) {
                live.append(kovahost::channelMemory());
                if (options.paceMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.paceMs));
            }
            if (!ctx.failure.empty()) break;
        }
        if (ctx.failure.empty() && !options.recording.empty()) {
            if (!ctx.capture)
                throw UsageError("--recording needs a recording factory (\"factory\": \"capture\")");
            writeFileAtomic(options.recording, ctx.factory->GetData());
        }
    } catch (...) {
        kovahost::resetChannel();
        throw;
    }
    if (live) {
        live.append(kovahost::channelMemory());
        kovahost::resetChannel();
        live.close();
    } else if (channel) {
        // A run that sent nothing still leaves an (empty) channel file.
        const std::string records = kovahost::channelMemory();
        kovahost::resetChannel();
        writeFileAtomic(options.channel, records);
    }
    if (!ctx.failure.empty()) {
        std::fprintf(stderr, "vxml run: %s\n", ctx.failure.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace vxml
