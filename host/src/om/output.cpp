/*
 * Stores chart descriptions, model PMML texts and answer-tree XML in compressed form, and copies
 * the names and contents out of a chart's or interactive object's named-file lists. Every setter
 * here passes its text through the local compress helper, so the stored member holds compressed
 * bytes or an empty string, never the plain text. A chart's map strings are set and cleared
 * together with the hasMap_ flag.
 */
#include "KovaZlib.h"
#include "OmOutput.h"

namespace {
// Empty input returns empty without calling the compressor, and a failed compression clears any
// partial output, so an empty stored value can mean no text or a failed compression.
std::string compress(const std::string& plain) {
    std::string out;
    if (plain.empty()) return out;
    if (!zlib1211kova1::compressString(plain, out)) out.clear();
    return out;
}

// Keeps the list order, so index i here matches index i of contents() for the same list.
std::vector<std::string> names(const std::vector<OmNamedFile>& files) {
    std::vector<std::string> v;
    v.reserve(files.size());
    for (const OmNamedFile& f : files) v.push_back(f.name);
    return v;
}

std::vector<std::string> contents(const std::vector<OmNamedFile>& files) {
    std::vector<std::string> v;
    v.reserve(files.size());
    for (const OmNamedFile& f : files) v.push_back(f.content);
    return v;
}
}  // namespace

void OmChart::SetXmlDescription(const std::string& plain) {
    xmlDescription_ = compress(plain);
}
std::vector<std::string> OmChart::getCSVFiles() const {
    return contents(csvFiles_);
}
std::vector<std::string> OmChart::getCSVFileNames() const {
    return names(csvFiles_);
}
std::vector<std::string> OmChart::getGeoJSONFileNames() const {
    return names(geoJSON_);
}
std::vector<std::string> OmChart::getGeoJSONContent() const {
    return contents(geoJSON_);
}

void OmChart::getMapInfo(std::string& dataMap, std::string& dataMapURI, std::string& refMap,
                         std::string& refMapURI) const {
    dataMap = dataMap_;
    dataMapURI = dataMapURI_;
    refMap = refMap_;
    refMapURI = refMapURI_;
}

void OmChart::setMapInfo(const std::string& dataMap, const std::string& dataMapURI, const std::string& refMap,
                         const std::string& refMapURI) {
    // The flag is raised even when all four strings are empty; only clearMap lowers it again.
    hasMap_ = true;
    dataMap_ = dataMap;
    dataMapURI_ = dataMapURI;
    refMap_ = refMap;
    refMapURI_ = refMapURI;
}

void OmChart::clearMap() {
    hasMap_ = false;
    dataMap_.clear();
    dataMapURI_.clear();
    refMap_.clear();
    refMapURI_.clear();
}

void OmModel::SetPMML(const std::string& plain) {
    pmml_ = compress(plain);
}
void OmModel::SetPMMLContainer(const std::string& plain) {
    pmmlContainer_ = compress(plain);
}

std::vector<std::string> OmInteractive::getGeoJSONFileNames() const {
    return names(geoJSON_);
}
std::vector<std::string> OmInteractive::getGeoJSONContent() const {
    return contents(geoJSON_);
}

void OmAnswerTree::SetXml(const std::string& plain) {
    xml_ = compress(plain);
}
