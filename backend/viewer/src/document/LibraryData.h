// The back end's shared data areas, fetched once when the library is loaded.
#pragma once

namespace vx {
struct SharedAreas {
    void* module = nullptr;
    void *cmnBpr = nullptr, *cmaDic = nullptr, *cmaGlb = nullptr, *cmaMch = nullptr, *cmaObv = nullptr,
         *cmaSym = nullptr, *cmaSys = nullptr, *cmnDic = nullptr, *cmnDmo = nullptr, *cmnGlb = nullptr,
         *cmnInc = nullptr, *cmnIo = nullptr, *cmnLoc = nullptr, *cmnMch = nullptr, *cmnMcs = nullptr,
         *cmnObv = nullptr, *cmnStk = nullptr, *cmnSym = nullptr, *cmnSys = nullptr, *cmnWrk = nullptr,
         *cmnDtm = nullptr, *cmnBox = nullptr;
    bool loaded = false;
};
SharedAreas& sharedAreas();
}  // namespace vx
