// Internal pieces of the chart, model, interactive and tree elements: the
// adders' bodies, the safe parser for XML the host hands us, and the
// name=value option lists. Including this header also makes the element
// classes' getters available to the procedure end.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChartString.h"
#include "document/FactoryData.h"
#if __has_include("viewerErrorHandler.h")
#include "viewerErrorHandler.h"
#endif
#include "viewerAnswerTree.h"
#include "viewerGraph.h"
#include "viewerInteractive.h"
#include "viewerModel.h"

class OmChart;
class OmModel;
class OmInteractive;
class OmAnswerTree;

namespace vx {
namespace elements {

// Element-level format value shared by the builders.
ChartString decimal(int64_t v);
// Back-end multibyte text as a wide string.
ChartString fromBackend(const std::string& mb);

#if __has_include("viewerErrorHandler.h")
// The library's XML error handler: parse problems go to its error log.
using ElementErrorHandler = ::viewerErrorHandler;
#else
// Stand-in while the library's own handler is not part of the tree: fatal
// errors and warnings are logged and stop the parse; plain errors are
// ignored, as validity does not matter for texts we only copy. Entities are
// never resolved: the parser refuses document types, so nothing here is
// ever asked for one, and if it were, the answer is an empty source.
class ElementErrorHandler : public xercesc::HandlerBase {
  public:
    xercesc::InputSource* resolveEntity(const XMLCh* const publicId, const XMLCh* const systemId) override;
    void warning(const xercesc::SAXParseException& e) override;
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
};
#endif

// A DOM parser set up for text from the host: no DOCTYPE at all (so no
// external DTD, no external or expanding entities), no schema loading, no
// validation, an entity-expansion cap as a second guard, and the handler.
// The handler must outlive the parser.
std::unique_ptr<xercesc::XercesDOMParser> makeSafeParser(xercesc::HandlerBase& handler);

// Parses text (buffer name for messages) and appends a deep copy of its
// document element to target. Text that does not parse adds nothing and its
// problems go to the parser's error handler; returns whether it added.
bool parseAndAppend(xercesc::XercesDOMParser& parser, const std::string& text, const char16_t* bufferName,
                    xercesc::DOMElement* target);

// Adds the "name=value" items of a comma-separated option list as attributes
// of e. Items that are not exactly one name and one value, names that are not
// XML names, and names the element already carries are skipped. Both parts
// are escaped with the five entities before they are set.
void addOptionAttributes(xercesc::DOMElement* e, const std::string& options);

// The adders, called by viewerFactory under its error rule.
void addChart(viewerFactory::Data& d, OmChart& chart);
void addModel(viewerFactory::Data& d, OmModel& model);
void addInteractive(viewerFactory::Data& d, OmInteractive& interactive);
void addAnswerTree(viewerFactory::Data& d, OmAnswerTree& tree);

// Style manager hooks for the new containers.
enum class ContainerKind { Graph, Model, TreeModel };
void applyInitialOutputState(xercesc::DOMElement* container, ContainerKind kind);

// The `container` with its `label` that every element starts with.
xercesc::DOMElement* appendContainer(xercesc::DOMElement* parent, const std::string& label,
                                     ContainerKind kind);

}  // namespace elements
}  // namespace vx
