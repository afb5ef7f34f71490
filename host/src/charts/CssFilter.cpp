// CSS from outside read by an allow-list grammar (see CssFilter.h).
#include "CssFilter.h"

#include <glib.h>

#include <cctype>
#include <set>
#include <string>

namespace kovacharts {
namespace {

// The cast keeps bytes above 0x7F from reaching isxdigit as negative values, which the C library
// does not accept.
bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The CSS whitespace set; unlike std::isspace it leaves out vertical tab.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Only called on characters isHex accepted, so a letter maps to 10 to 15: 'C' lowers to 'c',
// giving 'c' - 'a' + 10 = 12.
unsigned long hexValue(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned long>(c - '0')
                                                        : static_cast<unsigned long>(std::tolower(c) - 'a' + 10);
}

// Zero, values past U+10FFFF and UTF-16 surrogate halves become U+FFFD, so what is appended is a
// valid code point; g_unichar_to_utf8 returns how many of the six bytes it wrote.
void appendUtf8(unsigned long cp, std::string& out) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    char buf[6];
    out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(cp), buf)));
}

// The escape that starts at text[i] (a backslash), decoded into out; i is
// left on its last character.
void decodeEscape(const std::string& text, std::size_t& i, std::string& out) {
    // i stays on the backslash, so the caller's ++i steps past the end and its loop stops.
    if (i + 1 >= text.size()) {
        out += "\xEF\xBF\xBD";  // a backslash at the very end
        return;
    }
    const char c = text[i + 1];
    // At most six hex digits are read. E.g. for "\41 B" with i on the backslash, cp becomes 0x41,
    // the single space is eaten, 'A' is appended and i is left on that space, so the caller
    // resumes at 'B'.
    if (isHex(c)) {
        unsigned long cp = 0;
        std::size_t j = i + 1;
        for (int n = 0; n < 6 && j < text.size() && isHex(text[j]); ++n, ++j)
            cp = cp * 16 + hexValue(text[j]);
        // A CRLF after the digits counts as one whitespace character and is swallowed whole; any
        // other single whitespace character is swallowed alone.
        if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n')
            j += 2;
        else if (j < text.size() && isSpace(text[j]))
            ++j;
        appendUtf8(cp, out);
        // j is one past the escape, so i is set one back to keep the rule that i ends on the
        // escape's last character.
        i = j - 1;
        return;
    }
    // A backslash before a newline or form feed produces nothing; i moves onto the break
    // character.
    if (c == '\n' || c == '\f') {
        ++i;  // a line continuation
        return;
    }
    // A backslash before a CR also takes a following LF, so a CRLF counts as one break.
    if (c == '\r') {
        i += (i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1;
        return;
    }
    // Any other character stands for itself, which is how an escaped quote, ';' or '(' loses its
    // special meaning; i moves onto it.
    out += c;
    ++i;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Bytes from 0x80 count as name characters so UTF-8 names pass; digits may follow the first
// character but not start a name.
bool identStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c == '-' || c >= 0x80;
}

bool identChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c >= 0x80;
}

// A number with its unit or percent sign, at s[i]; false when there is none.
bool number(const std::string& s, std::size_t& i) {
    // On success i moves past the number and any unit; on failure i is left untouched. E.g. at
    // "-1.5e3px," the sign, 1.5, e3 and px are taken and i stops on the comma.
    std::size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t digits = j;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    }
    // Refuses a sign with no digits and a lone dot, so "+", "-" and "." fail while "5." and ".5"
    // pass.
    if (j == digits || (j == digits + 1 && s[digits] == '.')) return false;
    // An e counts as an exponent only before a digit or a signed digit, so in "1em" the e is left
    // for the unit loop.
    if (j + 1 < s.size() && (s[j] == 'e' || s[j] == 'E') &&
        (std::isdigit(static_cast<unsigned char>(s[j + 1])) ||
         ((s[j + 1] == '+' || s[j + 1] == '-') && j + 2 < s.size() &&
          std::isdigit(static_cast<unsigned char>(s[j + 2]))))) {
        j += 2;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    }
    // Either a percent sign or a run of letters follows, never both; the letters are not checked
    // against any list of units.
    if (j < s.size() && s[j] == '%')
        ++j;
    else
        while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;  // a unit
    i = j;
    return true;
}

// Only these four functions may take arguments in a value; cssValue checks what their arguments
// hold.
bool colourFunction(const std::string& name) {
    return name == "rgb" || name == "rgba" || name == "hsl" || name == "hsla";
}

// Declarations in a style attribute are kept only for these names, compared after unescaping and
// lowering.
const std::set<std::string>& presentationProperties() {
    static const std::set<std::string> k = {
        "fill",          "fill-opacity",      "fill-rule",         "stroke",          "stroke-opacity",
        "stroke-width",  "stroke-linecap",    "stroke-linejoin",   "stroke-dasharray", "stroke-dashoffset",
        "stroke-miterlimit", "opacity",       "font-family",       "font-size",       "font-style",
        "font-variant",  "font-weight",       "font-stretch",      "text-anchor",     "text-decoration",
        "letter-spacing", "word-spacing",     "white-space",       "dominant-baseline", "alignment-baseline",
        "baseline-shift", "mix-blend-mode",   "isolation",         "display",         "visibility",
        "pointer-events", "clip-path",        "clip-rule",         "mask",            "stop-color",
        "stop-opacity",  "color",             "shape-rendering",   "text-rendering",  "image-rendering",
        "paint-order",   "vector-effect"};
    return k;
}

}  // namespace

// Each escape is handed to decodeEscape, which leaves i on the escape's last character, so the
// loop's ++i moves past it.
std::string decodeCssEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\')
            decodeEscape(text, i, out);
        else
            out += text[i];
    }
    return out;
}

// Scans the decoded value token by token. On the first token not allowed it returns an empty
// string and puts the reason in why; when all pass, the decoded text itself is returned. An empty
// input also returns empty, with why untouched.
std::string cssValue(const std::string& value, std::string& why) {
    const std::string s = decodeCssEscapes(value);
    std::size_t i = 0;
    auto refuse = [&](const std::string& what) {
        why = what;
        return std::string();
    };
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (isSpace(s[i]) || c == ',' || c == '/') {
            ++i;
        } else if (c == '#') {
            // The '#' must be followed by exactly 3, 4, 6 or 8 hex digits: #ff0 gives n = 3 and
            // passes, #ff00f gives 5 and is refused.
            std::size_t j = i + 1;
            while (j < s.size() && isHex(s[j])) ++j;
            const std::size_t n = j - i - 1;
            if (n != 3 && n != 4 && n != 6 && n != 8) return refuse("a colour that is not #hex");
            i = j;
        } else if (c == '"' || c == '\'') {
            // A quoted name (a font family): any text but its quote and line breaks.
            const std::size_t end = s.find(static_cast<char>(c), i + 1);
            // Escapes are already decoded here, so the string ends at the next matching quote.
            if (end == std::string::npos) return refuse("an unterminated string");
            // Bytes below 0x20 refuse the string; bytes from 0x80 pass.
            for (std::size_t k = i + 1; k < end; ++k)
                if (static_cast<unsigned char>(s[k]) < 0x20) return refuse("a control character");
            i = end + 1;
        } else if (std::isdigit(c) || c == '.' || c == '+' || (c == '-' && i + 1 < s.size() &&
                                                                 (std::isdigit(static_cast<unsigned char>(s[i + 1])) ||
                                                                  s[i + 1] == '.'))) {
            // A '-' is read as a sign only before a digit or dot, otherwise it starts a name; a
            // '+' always comes here, and number fails when no digits follow it.
            if (!number(s, i)) return refuse("a malformed number");
        } else if (identStart(c)) {
            std::size_t j = i;
            while (j < s.size() && identChar(static_cast<unsigned char>(s[j]))) ++j;
            // Names are lowered, so RGB( and Url( are checked the same as rgb( and url(.
            const std::string name = lower(s.substr(i, j - i));
            i = j;
            if (i >= s.size() || s[i] != '(') continue;  // a keyword
            // The arguments run to the first ')' after the name; what follows it is scanned as
            // ordinary tokens.
            const std::size_t close = s.find(')', i);
            if (close == std::string::npos) return refuse("an unclosed " + name + "()");
            const std::string args = s.substr(i + 1, close - i - 1);
            // Colour arguments may hold only letters, digits, dots, signs, percent, commas,
            // slashes and whitespace, so rgb(10% 20% 30% / .5) passes.
            if (colourFunction(name)) {
                for (char a : args)
                    if (!(std::isalnum(static_cast<unsigned char>(a)) || a == '.' || a == '%' || a == '+' ||
                          a == '-' || a == ',' || a == '/' || isSpace(a)))
                        return refuse("a colour function with more than numbers in it");
            } else if (name == "url") {
                // Only a reference into the drawing itself.
                std::size_t a = 0, b = args.size();
                while (a < b && isSpace(args[a])) ++a;
                while (b > a && isSpace(args[b - 1])) --b;
                // After trimming, one pair of matching quotes around the argument is removed.
                if (b - a >= 2 && (args[a] == '"' || args[a] == '\'') && args[b - 1] == args[a]) ++a, --b;
                // What remains must be '#' and at least one more character, each a letter, digit,
                // '-', '_', '.' or ':'. E.g. url('#grad1') passes, url(a.svg) is refused.
                if (a >= b || args[a] != '#' || b - a < 2) return refuse("url() that is not a #reference");
                for (std::size_t k = a + 1; k < b; ++k)
                    if (!(std::isalnum(static_cast<unsigned char>(args[k])) || args[k] == '-' || args[k] == '_' ||
                          args[k] == '.' || args[k] == ':'))
                        return refuse("url() that is not a #reference");
            } else {
                // Every other function is refused by name.
                return refuse("the function " + name + "()");
            }
            i = close + 1;
        } else {
            // Any other character, such as ';', '{', '<' or a backslash from a decoded "\\",
            // refuses the value.
            return refuse(std::string("the character '") + static_cast<char>(c) + "'");
        }
    }
    // The decoded text is returned, so the caller writes exactly what was checked.
    return s;
}

// Splits on every ';', keeps declarations whose name is a presentation property and whose value
// cssValue accepts, and joins them as "name: value;" with single spaces. E.g. "Fill: red; onclick:
// x; stroke: url(a.svg)" gives "fill: red;".
std::string cssDeclarations(const std::string& style) {
    std::string out;
    // a <= size lets a last declaration without ';' be read; after it a becomes size + 1 and the
    // loop stops.
    for (std::size_t a = 0; a <= style.size();) {
        std::size_t b = style.find(';', a);
        if (b == std::string::npos) b = style.size();
        const std::string decl = style.substr(a, b - a);
        a = b + 1;
        // Only the first colon splits, so a value may itself hold colons.
        const std::size_t colon = decl.find(':');
        if (colon == std::string::npos) continue;
        // The name is unescaped and lowered before lookup, so "F\69 ll" matches fill.
        std::string name = lower(decodeCssEscapes(decl.substr(0, colon)));
        while (!name.empty() && isSpace(name.back())) name.pop_back();
        while (!name.empty() && isSpace(name.front())) name.erase(0, 1);
        if (!presentationProperties().count(name)) continue;
        std::string why;
        std::string value = cssValue(decl.substr(colon + 1), why);
        while (!value.empty() && isSpace(value.back())) value.pop_back();
        while (!value.empty() && isSpace(value.front())) value.erase(0, 1);
        // Refused and blank values drop the declaration silently; why is not passed on.
        if (value.empty()) continue;
        out += (out.empty() ? "" : " ") + name + ": " + value + ";";
    }
    return out;
}

// Returns an empty string when the sheet is accepted, otherwise a sentence saying why. It parses
// no rules: it walks the text skipping comments and quoted strings, refuses any '<' it meets, and
// checks each at-rule name and each name directly followed by '(' against the two lists.
std::string styleSheetRefusal(const std::string& css) {
    static const std::set<std::string> functions = {
        "rgb", "rgba", "hsl", "hsla", "hwb", "lab", "lch", "oklab", "oklch", "color-mix", "calc", "min", "max",
        "clamp", "var", "linear-gradient", "radial-gradient", "conic-gradient", "repeating-linear-gradient",
        "repeating-radial-gradient", "repeating-conic-gradient", "counter", "counters", "not", "is", "where",
        "nth-child", "nth-last-child", "nth-of-type", "nth-last-of-type", "lang", "dir", "translate",
        "translatex", "translatey", "scale", "rotate", "cubic-bezier", "steps", "repeat", "minmax"};
    // Any at-rule not listed here, such as @import or @font-face, refuses the sheet.
    static const std::set<std::string> atRules = {"media", "supports", "page", "layer"};
    for (std::size_t i = 0; i < css.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(css[i]);
        if (c == '<') return "it holds \"<\", which could end the page's style element";
        // A comment is skipped whole; i is put on its closing '/' so the loop's ++i lands after
        // it.
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t end = css.find("*/", i + 2);
            if (end == std::string::npos) return "it holds an unclosed comment";
            i = end + 1;
            continue;
        }
        // A string runs to its matching quote, a newline or the end; a backslash skips the next
        // character so an escaped quote does not end it, and a '<' inside still refuses.
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < css.size() && css[j] != static_cast<char>(c) && css[j] != '\n') {
                if (css[j] == '<') return "it holds \"<\", which could end the page's style element";
                j += css[j] == '\\' ? 2 : 1;
            }
            i = j;
            continue;
        }
        const bool at = c == '@';
        const std::size_t from = at ? i + 1 : i;
        // Characters that cannot start a name, digits among them, are passed over one at a time.
        if (!at && !(identStart(c) || c == '\\')) continue;
        // An identifier (escapes decoded), and what follows it.
        std::string name;
        std::size_t j = from;
        // Escapes are decoded into the name, so u\72 l( is still recognised as url and refused.
        while (j < css.size() && (identChar(static_cast<unsigned char>(css[j])) || css[j] == '\\')) {
            if (css[j] == '\\')
                decodeEscape(css, j, name);
            else
                name += css[j];
            // decodeEscape leaves j on the escape's last character, so this step moves past it as
            // for a plain character.
            ++j;
        }
        name = lower(name);
        if (at && !atRules.count(name)) return "it holds the rule @" + name + ", which is not allowed";
        // A name directly followed by '(' is a function or functional selector and must be listed;
        // url and attr are not, so both refuse the sheet.
        if (!at && j < css.size() && css[j] == '(' && !functions.count(name))
            return "it holds " + name + "(), which is not an allowed function";
        // i is set just before j so the loop's ++i resumes at the first character after the name.
        i = j - 1;
    }
    return "";
}

}  // namespace kovacharts
