/*
 * Keeps one output language code, starting as "en", that OLang reports and kovahost replaces.
 */
#include "OLang.h"

namespace {
std::string& language() {
    static std::string code = "en";
    return code;
}
}  // namespace

std::string OLang::GetLanguageCode() { return language(); }

namespace kovahost {
void setOutputLanguage(const std::string& code) { language() = code; }
}  // namespace kovahost
