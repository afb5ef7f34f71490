// viewerAnswerTree: a tree diagram, inline as `vtt:tree` or as an `object`
// that refers to an image rendered at procedure end.
#pragma once

#include <cstdint>
#include <string>

#include "ChartString.h"
#include "KovaOutputTypes.h"

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END
class OmAnswerTree;

class viewerAnswerTree {
  public:
    // Inline form.
    viewerAnswerTree(xercesc::DOMElement* parent, OmAnswerTree& tree, ChartString& commandName);
    // Image form.
    viewerAnswerTree(xercesc::DOMElement* parent, OmAnswerTree& tree, ChartString& commandName,
                     std::string codePage, OmHtmlUtility::ImageFormat format, int64_t id);
    ~viewerAnswerTree();
    viewerAnswerTree(const viewerAnswerTree&) = delete;
    viewerAnswerTree& operator=(const viewerAnswerTree&) = delete;

    // Renders the image form into a temporary file and returns its path; ""
    // for the inline form or when rendering failed.
    std::string CreateTreeImage(std::string path = std::string());
    int64_t getGuid() const;
    std::string getName() const;
    // The format the image form draws (the vector formats become the default, 0).
    OmHtmlUtility::ImageFormat getImageFormat() const;

    struct Impl;

  private:
    Impl* d_;
};
