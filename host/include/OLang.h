// The back end's output language.
#pragma once

#include <string>

namespace OLang {
// The output language code ("en", "de", "zh-CN", ...).
std::string GetLanguageCode();
}  // namespace OLang

namespace kovahost {
void setOutputLanguage(const std::string& code);
}
