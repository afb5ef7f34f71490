// Back-end services: the initial output state of new output objects (whether
// the viewer shows them or keeps them hidden at first), applied to the
// object's container element.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class styleManager {
  public:
    static styleManager* GetInstance();
    // Each sets the container's `visibility` attribute to "hidden" when
    // objects of its kind start hidden; a shown kind leaves the container
    // untouched. Every kind starts shown unless the host was told otherwise.
    void setPivotTableInitialOutputState(xercesc::DOMElement* container);
    void setWarningsInitialOutputState(xercesc::DOMElement* container);
    void setNotesInitialOutputState(xercesc::DOMElement* container);
};

namespace kovahost {
enum class OutputKind { kPivotTable, kWarnings, kNotes };
// Whether objects of the kind start hidden (tests and scenarios).
void setInitiallyHidden(OutputKind kind, bool hidden);
void resetInitialOutputStates();
}  // namespace kovahost
