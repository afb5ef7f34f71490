/*
 * Hands out fixed-size zeroed memory areas through C-linkage accessor functions, keeps one
 * process-wide pointer to system settings, and provides host helpers that write into those areas.
 * Each accessor returns the same static block on every call, so values written here are seen by
 * any code that reads the same area. A look name goes into the character system area and its set
 * flag into the numeric system area, at offsets defined by kovacommon.
 */
#include <cstring>

#include "KovaCommon.h"

namespace {
// One zeroed block per area; 8-byte aligned so 64-bit words can be read in place.
struct alignas(8) Area {
    unsigned char bytes[kovacommon::kAreaSize] = {};
};
// Each accessor owns its own function-local block, created zeroed on first call; every later call
// returns the same pointer.
#define VX_AREA(name)   \
    void* name() {      \
        static Area a;  \
        return a.bytes; \
    }
}  // namespace

extern "C" {
VX_AREA(pvGetCmnBpr)
VX_AREA(pvGetCmaDic)
VX_AREA(pvGetCmaGlb)
VX_AREA(pvGetCmaMch)
VX_AREA(pvGetCmaObv)
VX_AREA(pvGetCmaSym)
VX_AREA(pvGetCmaSys)
VX_AREA(pvGetCmnDic)
VX_AREA(pvGetCmnDmo)
VX_AREA(pvGetCmnGlb)
VX_AREA(pvGetCmnInc)
VX_AREA(pvGetCmnIo)
VX_AREA(pvGetCmnLoc)
VX_AREA(pvGetCmnMch)
VX_AREA(pvGetCmnMcs)
VX_AREA(pvGetCmnObv)
VX_AREA(pvGetCmnStk)
VX_AREA(pvGetCmnSym)
VX_AREA(pvGetCmnSys)
VX_AREA(pvGetCmnWrk)
VX_AREA(pvGetCmnDtm)
VX_AREA(pvGetCmnBox)
}

namespace {
// The pointer starts null; GetCommonSystemSettings returns null until something stores a pointer
// here.
KovaCommonSystemSettings*& settingsSlot() {
    static KovaCommonSystemSettings* s = nullptr;
    return s;
}
// Clears kLookNameMax + 1 bytes, so a terminating zero always follows the name. It copies at most
// kLookNameMax bytes, cutting longer names. The flag is written as a 64-bit 1, or 0 when name is
// null.
void setLook(const char* name, std::size_t nameOffset, std::size_t flagOffset) {
    unsigned char* cha = static_cast<unsigned char*>(pvGetCmaSys());
    unsigned char* num = static_cast<unsigned char*>(pvGetCmnSys());
    std::memset(cha + nameOffset, 0, kovacommon::kLookNameMax + 1);
    uint64_t set = 0;
    if (name) {
        std::size_t n = std::strlen(name);
        if (n > kovacommon::kLookNameMax) n = kovacommon::kLookNameMax;
        std::memcpy(cha + nameOffset, name, n);
        set = 1;
    }
    std::memcpy(num + flagOffset, &set, sizeof set);
}
}  // namespace

KovaCommonSystemSettings* GetCommonSystemSettings() {
    return settingsSlot();
}
void SetCommonSystemSettings(KovaCommonSystemSettings* settings) {
    settingsSlot() = settings;
}

namespace kovahost {
void setTableLook(const char* fileName) {
    setLook(fileName, kovacommon::kTableLookNameOffset, kovacommon::kTableLookSetOffset);
}
void setWarningTableLook(const char* fileName) {
    setLook(fileName, kovacommon::kWarningTableLookNameOffset, kovacommon::kWarningTableLookSetOffset);
}
// Fills the first two 8-byte words of the Stk area, a then b.
void setErrorMessageValues(int64_t a, int64_t b) {
    unsigned char* stk = static_cast<unsigned char*>(pvGetCmnStk());
    std::memcpy(stk, &a, 8);
    std::memcpy(stk + 8, &b, 8);
}
// Replaces any pointer given to SetCommonSystemSettings with this function's own static object.
void setTableFitMode(int mode) {
    static KovaCommonSystemSettings owned;
    owned.tableFitMode = mode;
    settingsSlot() = &owned;
}
}  // namespace kovahost
