// viewerFactory::Data: the factory's private state and the operations the
// library's modules share (document skeleton, message channel, identifiers).
#pragma once

#include <xercesc/dom/DOM.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChartBase.h"
#include "ChartString.h"
#include "KovaOutputTypes.h"
#include "KovaPlatform.h"
#include "viewerFactory.h"

class FacSTDictionary;
class viewerPivotTable;
class viewerAnswerTree;
class viewerModel;

namespace vx {

// Message types of the client channel.
enum MessageType : int64_t {
    kMsgVersion = 5,
    kMsgDocStart = 59,
    kMsgDocument = 68,
    kMsgBinary = 69,
    kMsgItem = 70,
    kMsgLogText = 73,
    kMsgPmml = 75,
    kMsgStatXml = 76,
    kMsgChartFiles = 78,
};
constexpr std::size_t kMessageBuffer = 34000;
constexpr std::size_t kMaxChunk = 33964;        // types 68, 70, 75, 76
constexpr std::size_t kMaxBinaryChunk = 33972;  // type 69
constexpr std::size_t kMaxLogText = kMessageBuffer - 8;
extern const char* const kCreatorVersion;       // "28000000"

// Document kinds of type-68 messages.
enum DocumentKind : uint32_t { kDocProcedure = 0, kDocPageSetup = 1, kDocTableLook = 2 };

// Standard XML escaping of & < > " ' (what the factory's convertForXML does).
std::string convertForXML(std::string text);

// Namespace URIs of the viewer-tree document: one host part and a path each.
ChartString viewerNamespace(const char* path);

// Seconds and milliseconds of the host clock.
struct TimeStamp {
    int64_t seconds = 0;
    int32_t millis = 0;
    bool set = false;
    static TimeStamp now();
    double since(const TimeStamp& start) const;
};

// Runs one exported operation under the library's error rule: everything is
// caught and logged as "Caught exception in viewerFactory::<name>()"; the
// host's KovaGoToCaller passes through.
template <class F>
void guarded(const char* name, F&& f) {
    try {
        f();
    } catch (const KovaGoToCaller&) {
        throw;
    } catch (...) {
        ChartBase::printDebugInfo(std::string("Caught exception in viewerFactory::") + name + "()");
    }
}

// Log a line to the host debug log.
inline void debugLog(const std::string& line) { ChartBase::printDebugInfo(line); }

// Shorthand for building DOM nodes with UTF-16 names.
xercesc::DOMElement* appendElement(xercesc::DOMElement* parent, const char16_t* name);
void setAttr(xercesc::DOMElement* e, const char16_t* name, const ChartString& value);
void appendText(xercesc::DOMElement* e, const ChartString& text);
// A `label` element holding one text node, appended to parent.
xercesc::DOMElement* appendLabel(xercesc::DOMElement* parent, const ChartString& text);

}  // namespace vx

struct viewerFactory::Data {
    explicit Data(bool capture);
    ~Data();

    // ---- fields, in declaration order ----
    std::unique_ptr<FacSTDictionary> stringTable;
    xercesc::DOMDocument* document = nullptr;
    xercesc::DOMElement* currentHeading = nullptr;
    int32_t level = 0;
    bool last = false;
    uint32_t idCounter = 0;
    bool rootLabelPending = true;
    ChartString outputLabel;
    ChartString commandName;
    std::string procedureName;
    ChartString procedureText2;
    ChartString procedureText3W;
    std::string procedureText3;
    // The element lists own their elements (one owner each); shared_ptr only
    // so that the deleter is bound where the element type is complete.
    std::vector<std::shared_ptr<viewerPivotTable>> pendingTables;
    std::vector<std::shared_ptr<viewerAnswerTree>> pendingTrees;
    std::vector<std::shared_ptr<viewerModel>> pendingModels;
    std::vector<std::pair<std::shared_ptr<OMSObjectSelector>, int32_t>> selectors;
    std::string tableLookText;
    int64_t tableLookId = 0;
    std::string tableLookError;
    std::string warningTableLookText;
    int64_t warningTableLookId = 0;
    vx::TimeStamp procedureStart;
    bool captureMessages;
    std::vector<OmPivotTable*> fastTables;
    bool pageSetupPending;
    std::string messageStream;
    OMSDestination::DestinationFormat outputFormat = OMSDestination::FORMAT_NATIVE;
    std::string fileName;
    bool allowPivoting = true;
    bool treeFormatSet = false;
    OmHtmlUtility::ImageFormat imageFormat = OmHtmlUtility::IMAGE_NONE;
    std::string imageSeedName;
    std::string imageRootName;
    bool exportImages = false;
    bool exportImageMaps = false;
    std::string javaScriptFile;
    double chartSize = 1.0;
    std::string commandNameSetting;
    std::string tableStyle;
    std::string reportTitle;
    std::string error;
    std::vector<std::string> imageExportFileNames;
    std::vector<std::string> failedImageExportFileNames;
    std::vector<std::string> pendingLogLines;
    std::vector<std::pair<std::string, std::string>> reportURLs;
    bool inProcedure = false;
    bool alphabeticMarkers = true;
    bool superscriptMarkers = true;
    std::vector<int64_t> geoJsonIds;

    // ---- document skeleton ----
    xercesc::DOMDocument* createDocument();
    xercesc::DOMDocument* newDocument();
    void releaseDocument();
    // Serializes a document (UTF-8, XML declaration, no pretty-printing).
    void toString(xercesc::DOMNode* document, std::string& out);
    // The localized text for a key, as a wide string.
    ChartString localized(const std::string& key) const;

    // ---- message channel ----
    // Each returns true when every chunk was accepted.
    bool sendDocument(const std::string& xml, uint32_t kind, uint64_t id);
    bool sendItem(const std::string& payload, bool compress, uint64_t id1, uint64_t id2, int64_t type);
    // sendItem of bytes already compressed (or never to be): as they are.
    bool sendPackedItem(const std::string& data, uint64_t id1, uint64_t id2, int64_t type);
    bool sendBinaryData(const char* bytes, std::size_t length, uint64_t id, const std::string& dumpName);
    bool sendLogText(const std::string& text);
    bool sendChartFiles(const uint64_t values[5], const std::vector<uint64_t>& first,
                        const std::vector<uint64_t>& second);
    // Hands one message to the channel, or records it when capturing.
    bool putMessage(int64_t type, const unsigned char* buffer, std::size_t length);

    int64_t nextObjectId();
    std::string getData();

    // ---- operations of the other modules (each defined where it is built) ----
    void sendPageSetupInfo();
    void addProcedure(OmProcedure& procedure);
    void addHeading(OmHeading& heading);
    void addTextBlock(OmTextBlock& block);
    void SetPageTitle(const std::string& title, const std::string& second);
    void setLevel(int level);
    bool EndProcedure();
    void reset();
    int pruneTree();
    bool isTrivial(xercesc::DOMDocument* doc) const;
    bool isExcluded(int16_t objectType, const std::string& name, const std::string& subtype,
                    const std::string& label);
    bool dumpToFile(const std::string& content, const std::string& name, const std::string& extension);
    void dumpWithSource(const std::string& xml, const char* data, std::size_t length, const std::string& name);
    // The CSV copy of a data stream that sendBinaryData writes when dumping.
    void dumpBinaryCsv(const char* data, std::size_t length, const std::string& name);
    void LogLine(std::string& line);
    void loadTableLook();
    void loadWarningTableLook();
    bool isTableLookValid(const std::string& text);
    void Export();
};
