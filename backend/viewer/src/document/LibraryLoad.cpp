// What happens when the process loads the library: the back end's shared data
// areas are fetched once and kept for the library's lifetime.
#include <dlfcn.h>

#include "KovaCommon.h"
#include "document/LibraryData.h"

namespace vx {

SharedAreas& sharedAreas() {
    static SharedAreas areas;
    return areas;
}

namespace {
__attribute__((constructor)) void onLibraryLoad() {
    SharedAreas& a = sharedAreas();
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&onLibraryLoad), &info)) a.module = info.dli_fbase;
    a.cmnBpr = pvGetCmnBpr();
    a.cmaDic = pvGetCmaDic();
    a.cmaGlb = pvGetCmaGlb();
    a.cmaMch = pvGetCmaMch();
    a.cmaObv = pvGetCmaObv();
    a.cmaSym = pvGetCmaSym();
    a.cmaSys = pvGetCmaSys();
    a.cmnDic = pvGetCmnDic();
    a.cmnDmo = pvGetCmnDmo();
    a.cmnGlb = pvGetCmnGlb();
    a.cmnInc = pvGetCmnInc();
    a.cmnIo = pvGetCmnIo();
    a.cmnLoc = pvGetCmnLoc();
    a.cmnMch = pvGetCmnMch();
    a.cmnMcs = pvGetCmnMcs();
    a.cmnObv = pvGetCmnObv();
    a.cmnStk = pvGetCmnStk();
    a.cmnSym = pvGetCmnSym();
    a.cmnSys = pvGetCmnSys();
    a.cmnWrk = pvGetCmnWrk();
    a.cmnDtm = pvGetCmnDtm();
    a.cmnBox = pvGetCmnBox();
    a.loaded = true;
}
}  // namespace
}  // namespace vx
