// Back-end common-data library: the shared data areas of the back end.
// Each call returns the same pointer for the life of the process. The areas
// are raw byte blocks whose layout is the back end's; the offsets that the
// library reads are named below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
void* pvGetCmnBpr();
void* pvGetCmaDic();
void* pvGetCmaGlb();
void* pvGetCmaMch();
void* pvGetCmaObv();
void* pvGetCmaSym();
void* pvGetCmaSys();  // character system area
void* pvGetCmnDic();
void* pvGetCmnDmo();
void* pvGetCmnGlb();
void* pvGetCmnInc();
void* pvGetCmnIo();
void* pvGetCmnLoc();
void* pvGetCmnMch();
void* pvGetCmnMcs();
void* pvGetCmnObv();
void* pvGetCmnStk();  // the common block: two 64-bit values at offsets 0 and 8
void* pvGetCmnSym();
void* pvGetCmnSys();  // numeric system area
void* pvGetCmnWrk();
void* pvGetCmnDtm();
void* pvGetCmnBox();
}

namespace kovacommon {
constexpr std::size_t kAreaSize = 8192;
// Numeric system area: 64-bit "is set" words of the two table looks.
constexpr std::size_t kTableLookSetOffset = 608;
constexpr std::size_t kWarningTableLookSetOffset = 616;
// Character system area: zero-terminated file names, at most 255 bytes used.
constexpr std::size_t kTableLookNameOffset = 448;
constexpr std::size_t kWarningTableLookNameOffset = 3839;
constexpr std::size_t kLookNameMax = 255;
}  // namespace kovacommon

// The host's common system settings (table fit mode and the like). May be
// absent (null) until someone installs a block.
struct KovaCommonSystemSettings {
    int32_t tableFitMode = 0;
};
KovaCommonSystemSettings* GetCommonSystemSettings();
void SetCommonSystemSettings(KovaCommonSystemSettings* settings);

namespace kovahost {
// Setters for the scenario runner and tests; a null name clears the setting.
void setTableLook(const char* fileName);
void setWarningTableLook(const char* fileName);
void setErrorMessageValues(int64_t a, int64_t b);
void setTableFitMode(int mode);
}  // namespace kovahost
