// Construction, settings, identifiers and the recording package.
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cstdlib>
#include <cstring>

#include "FactoryData.h"
#include "FacSTDictionary.h"
#include "KovaServices.h"
#include "PathFactory.h"
#include "common/Bytes.h"
#include "common/WorkerPool.h"

using namespace xercesc;

// Xerces must be initialized before the first document is built; a failure there is logged and the
// construction fails. The capture flag sets both the recording mode and a pending page setup.
viewerFactory::Data::Data(bool capture) : captureMessages(capture), pageSetupPending(capture) {
    try {
        XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale);
    } catch (const XMLException&) {
        vx::debugLog("Caught exception in viewerFactory::Data::initializeXerces()");
        throw;
    }
    newDocument();  // the string table does not exist yet: the root label stays empty
    stringTable.reset(new FacSTDictionary(PathFactory::getPathInstance(3)->getStringTablePath()));
    outputLabel = localized("Output");
    rootLabelPending = true;
    // The counter starts from a clock-seeded random value shifted left by eight, so its low eight
    // bits start at zero.
    std::srand(static_cast<unsigned>(static_cast<int64_t>(SCLOCK())));
    idCounter = static_cast<uint32_t>(std::rand()) << 8;
    if (captureMessages) putMessage(vx::kMsgVersion, reinterpret_cast<const unsigned char*>(vx::kCreatorVersion), 8);
}

viewerFactory::Data::~Data() {
    // DOM nodes and the elements that point into them must go before the XML
    // platform is terminated, or terminating would leave them dangling.
    pendingTables.clear();
    pendingTrees.clear();
    pendingModels.clear();
    releaseDocument();
    stringTable.reset();
    try {
        XMLPlatformUtils::Terminate();
    } catch (const XMLException&) {
        // Logged, not rethrown: an exception leaving a destructor ends the process.
        vx::debugLog("Caught exception in viewerFactory::Data::terminate()");
    }
}

// Gives an empty string when no string table exists, as during construction.
ChartString viewerFactory::Data::localized(const std::string& key) const {
    ChartString s;
    if (stringTable) s.assignKOVAMBGeneric(stringTable->LookUp(key));
    return s;
}

// The clock milliseconds are shifted left by 20 and the counter is ORed in. The counter first
// passes through int32_t, so its bits above 19 overlap clock bits, and when its top bit is set,
// sign extension sets every upper bit.
int64_t viewerFactory::Data::nextObjectId() {
    int64_t ms = static_cast<int64_t>(SCLOCK() * 1000.0);
    // Shift as unsigned: the clock bits move past the sign bit by design.
    uint64_t id = static_cast<uint64_t>(ms) << 20;
    id |= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(idCounter)));
    ++idCounter;
    return static_cast<int64_t>(id);
}

namespace {
// UTF-8 in UTF-8 mode; otherwise whatever follows the last dot of the locale name, at most 124
// characters read. For example, "en_US.ISO8859-1" gives "ISO8859-1", a name without a dot comes
// back whole, and a null name gives empty.
std::string encodingName() {
    if (qUTF8mode()) return "UTF-8";
    const char* name = KOVAMBDefaultLocaleName_A();
    if (!name) return std::string();
    std::string s(name, strnlen(name, 124));
    std::string::size_type dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(dot + 1);
}
}  // namespace

// Declared with the table stream; appends u64 id, u64 length and the stream.
namespace vx {
void appendFastTable(std::string& out, OmPivotTable& table);
}

// The layout is a u8 1, the encoding name as u64 length plus bytes, and the message stream as u64
// length plus bytes. The fast-table section, a u8 0, a u32 count and each table, is added only
// when there are fast tables.
std::string viewerFactory::Data::getData() {
    std::string out;
    vx::ByteWriter w(out);
    w.u8(1);
    std::string enc = encodingName();
    w.u64(enc.size());
    w.bytes(enc);
    w.u64(messageStream.size());
    w.bytes(messageStream);
    if (!fastTables.empty()) {
        w.u8(0);
        w.u32(static_cast<uint32_t>(fastTables.size()));
        for (OmPivotTable* t : fastTables) vx::appendFastTable(out, *t);
    }
    return out;
}

std::string vx::convertForXML(std::string text) {
    static const struct {
        char c;
        const char* with;
    } kEscapes[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
    for (const auto& e : kEscapes) {
        std::string::size_type pos = 0;
        const std::size_t n = std::strlen(e.with);
        while ((pos = text.find(e.c, pos)) != std::string::npos) {
            text.replace(pos, 1, e.with);
            pos += n;  // resume after what was inserted
        }
    }
    return text;
}

// ---------------------------------------------------------------- viewerFactory

viewerFactory* viewerFactory::GetInstance() {
    // Created on first use with capture off and never deleted, so the setters store nothing on it.
    static viewerFactory* shared = new viewerFactory(false);
    return shared;
}

viewerFactory::viewerFactory(bool capture) : d_(new Data(capture)) {}

viewerFactory::~viewerFactory() { delete d_; }

// Gives an empty string when building the data threw.
std::string viewerFactory::GetData() {
    std::string r;
    vx::guarded("GetData", [&] { r = d_->getData(); });
    return r;
}

std::string viewerFactory::getError() const { return d_->error; }
int viewerFactory::GetImageExportCount() const { return static_cast<int>(d_->imageExportFileNames.size()); }
const std::vector<std::string>& viewerFactory::GetImageExportFileNames() const { return d_->imageExportFileNames; }
int viewerFactory::GetFailedImageExportCount() const {
    return static_cast<int>(d_->failedImageExportFileNames.size());
}
const std::vector<std::string>& viewerFactory::GetFailedImageExportFileNames() const {
    return d_->failedImageExportFileNames;
}

std::string viewerFactory::convertForXML(std::string text) const { return vx::convertForXML(std::move(text)); }

// Settings: stored only on a recording factory, so the shared one keeps its defaults.
#define VX_SETTER(signature, field, value)      \
    void viewerFactory::signature {             \
        if (d_->captureMessages) d_->field = value; \
    }
// Each setter only stores on a recording factory, and is silently ignored otherwise.
VX_SETTER(SetChartSize(double size), chartSize, size)
VX_SETTER(SetCommandName(const std::string& name), commandNameSetting, name)
VX_SETTER(SetExportImages(bool on), exportImages, on)
VX_SETTER(SetExportImageMaps(bool on), exportImageMaps, on)
VX_SETTER(SetImageRootName(const std::string& name), imageRootName, name)
VX_SETTER(SetImageSeedName(const std::string& name), imageSeedName, name)
VX_SETTER(SetJavaScriptFile(std::string file), javaScriptFile, std::move(file))
VX_SETTER(SetReportTitle(std::string title), reportTitle, std::move(title))
VX_SETTER(SetTableStyle(std::string style), tableStyle, std::move(style))
VX_SETTER(setAllowPivoting(bool allow), allowPivoting, allow)
VX_SETTER(setFileName(std::string name), fileName, std::move(name))
VX_SETTER(setImageFormat(OmHtmlUtility::ImageFormat format), imageFormat, format)
VX_SETTER(setOutputFormat(OMSDestination::DestinationFormat format), outputFormat, format)
#undef VX_SETTER

void viewerFactory::setWorkerThreads(int count) {
    vx::guarded("setWorkerThreads", [&] { vx::setWorkerThreads(count); });
}

int viewerFactory::getWorkerThreads() {
    int n = 0;
    // Stays zero if the query threw.
    vx::guarded("getWorkerThreads", [&] { n = vx::workerThreads(); });
    return n;
}

void viewerFactory::setTreeFormat(OmHtmlUtility::ImageFormat format) {
    if (!d_->captureMessages) return;
    d_->treeFormatSet = true;
    // Only formats 2 and 3 are kept; any other becomes none. The flag is still set and enables
    // tree images when the procedure ends.
    d_->imageFormat = (format == 2 || format == 3) ? format : OmHtmlUtility::IMAGE_NONE;
}

void viewerFactory::SetReportURLs(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    // Works on any factory: labels come from the second list, URLs from the first.
    for (std::size_t i = 0; i < second.size(); ++i)
        d_->reportURLs.emplace_back(second[i], i < first.size() ? first[i] : std::string());
}
