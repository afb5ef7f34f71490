// viewerInteractive: the element of an interactive output (`interactiveJSON`);
// its JSON and GeoJSON files are sent at once by the adder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChartString.h"

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END
class OmInteractive;

class viewerInteractive {
  public:
    // Builds the container and its label under parent (nothing when parent is
    // null). The interactive output must outlive the object.
    viewerInteractive(xercesc::DOMElement* parent, OmInteractive& interactive, ChartString& commandName);
    ~viewerInteractive();
    viewerInteractive(const viewerInteractive&) = delete;
    viewerInteractive& operator=(const viewerInteractive&) = delete;

    // Adds the `interactiveJSON` element under id; false when the output has
    // no JSON or there is no container.
    bool addInteractiveJSON(int64_t id);
    const std::string& getInteractiveJSON() const;
    int64_t getInteractiveId() const;

    int getGeoJSONCount() const;
    std::string getGeoJSONName(int index) const;
    std::string getGeoJsonData(int index) const;
    // Lists the GeoJSON files under `interactiveJSON`, when the counts agree.
    void addGeoJSONData(const std::vector<int64_t>& ids);

    std::string getName() const;  // the label text, multibyte

    struct Impl;

  private:
    Impl* d_;
};
