// viewerModel: the `vmd:model` element of a statistical model; its payloads
// (PMML, testing data, statistics XML) are sent at procedure end.
#pragma once

#include <cstdint>
#include <string>

#include "ChartString.h"

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END
class OmModel;

class viewerModel {
  public:
    viewerModel(xercesc::DOMElement* parent, OmModel& model, ChartString& commandName, int64_t& pmmlId,
                int64_t& testingDataId, int64_t& statXmlId);
    ~viewerModel();
    viewerModel(const viewerModel&) = delete;
    viewerModel& operator=(const viewerModel&) = delete;

    int getModelType() const;
    std::string getPMML() const;  // compressed, as the host keeps it
    std::string getStatXML() const;
    std::string getTestingData() const;  // binary
    int64_t getPMMLId() const;
    int64_t getStatXMLId() const;
    int64_t getTestingDataId() const;
    std::string getName() const;  // label text, multibyte

    struct Impl;

  private:
    Impl* d_;
};
