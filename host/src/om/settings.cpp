/*
 * Writes BackendSettings as newline-separated name=value lines and reads such text back. Booleans
 * are written as 0 or 1, the two character settings as their byte number 0 to 255, and each
 * currency gets its own line. Text values are escaped so that a backslash, line feed or carriage
 * return cannot break the line structure. setSettings fills a copy and assigns it only when every
 * line parsed, so a rejected text leaves the object unchanged; names missing from the text keep
 * their current values. operator== compares the same eight fields that are written.
 */
#include <cstdlib>
#include <map>

#include "OmPivotTable.h"

namespace {
std::string escape(const std::string& v) {
    std::string o;
    for (char c : v) {
        if (c == '\\')
            o += "\\\\";
        else if (c == '\n')
            o += "\\n";
        else if (c == '\r')
            o += "\\r";
        else
            o += c;
    }
    return o;
}

// Reverses escape: "a\\nb" becomes a, line feed, b. A lone trailing backslash or any other escaped
// character fails the whole value.
bool unescape(const std::string& v, std::string& o) {
    o.clear();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\') {
            o += v[i];
            continue;
        }
        if (++i >= v.size()) return false;
        if (v[i] == '\\')
            o += '\\';
        else if (v[i] == 'n')
            o += '\n';
        else if (v[i] == 'r')
            o += '\r';
        else
            return false;
    }
    return true;
}

// The whole string must be a base-10 number within lo..hi; "12x" and "" fail, and a value too
// large for strtoll saturates and then fails the range test.
bool parseInt(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}
}  // namespace

std::string BackendSettings::getSettings() const {
    std::string t;
    t += "digitGrouping=" + std::to_string(digitGrouping_ ? 1 : 0) + "\n";
    t += "leadingZero=" + std::to_string(leadingZero_ ? 1 : 0) + "\n";
    t += "unicode=" + std::to_string(unicode_ ? 1 : 0) + "\n";
    t += "epochBeginYear=" + std::to_string(epochBeginYear_) + "\n";
    // Cast through unsigned char so the byte is written as 0..255 whatever the signedness of char,
    // matching the range setSettings accepts.
    t += "decimalPoint=" + std::to_string(static_cast<unsigned char>(decimalPoint_)) + "\n";
    t += "separator=" + std::to_string(static_cast<unsigned char>(separator_)) + "\n";
    t += "locale=" + escape(locale_) + "\n";
    for (const std::string& c : currencies_) t += "currency=" + escape(c) + "\n";
    return t;
}

bool BackendSettings::setSettings(const std::string& text) {
    BackendSettings s = *this;
    bool sawCurrency = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        // Moving one past the line feed ends the loop after the last line, and a final line
        // without a line feed is still read.
        at = nl + 1;
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        // A non-blank line without '=' rejects the whole text.
        if (eq == std::string::npos) return false;
        const std::string name = line.substr(0, eq);
        std::string value;
        // Only the first '=' splits, so a value may itself contain '='.
        if (!unescape(line.substr(eq + 1), value)) return false;
        long long n = 0;
        if (name == "digitGrouping" || name == "leadingZero" || name == "unicode") {
            if (!parseInt(value, 0, 1, n)) return false;
            (name == "digitGrouping" ? s.digitGrouping_
             : name == "leadingZero" ? s.leadingZero_
                                     : s.unicode_) = n != 0;
        } else if (name == "epochBeginYear") {
            if (!parseInt(value, INT32_MIN, INT32_MAX, n)) return false;
            s.epochBeginYear_ = static_cast<int32_t>(n);
        } else if (name == "decimalPoint" || name == "separator") {
            if (!parseInt(value, 0, 255, n)) return false;
            (name == "decimalPoint" ? s.decimalPoint_ : s.separator_) = static_cast<char>(n);
        } else if (name == "locale") {
            s.locale_ = value;
        } else if (name == "currency") {
            // The first currency line of a text replaces the old list and later ones append; a
            // text without any currency line keeps the old list.
            if (!sawCurrency) s.currencies_.clear();
            sawCurrency = true;
            s.currencies_.push_back(value);
        }
        // Unknown names come from newer writers; they are skipped.
    }
    *this = s;
    return true;
}

// Compares every field that getSettings writes, so two equal objects write the same text.
bool BackendSettings::operator==(const BackendSettings& o) const {
    return digitGrouping_ == o.digitGrouping_ && leadingZero_ == o.leadingZero_ && unicode_ == o.unicode_ &&
           epochBeginYear_ == o.epochBeginYear_ && decimalPoint_ == o.decimalPoint_ &&
           separator_ == o.separator_ && currencies_ == o.currencies_ && locale_ == o.locale_;
}
