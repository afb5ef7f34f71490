// Initial output states: which kinds of objects start hidden.
#include <xercesc/dom/DOMElement.hpp>

#include <atomic>

#include "StyleManager.h"

namespace {
// One flag per OutputKind, indexed by its value, so each kind must convert to 0, 1 or 2; atomics
// let setters and readers run on different threads without a lock.
std::atomic<bool> hidden[3];

// Only ever adds visibility="hidden"; a null container or an unflagged kind leaves the element
// untouched.
void apply(xercesc::DOMElement* container, kovahost::OutputKind kind) {
    if (container && hidden[static_cast<int>(kind)]) container->setAttribute(u"visibility", u"hidden");
}
}  // namespace

styleManager* styleManager::GetInstance() {
    static styleManager instance;
    return &instance;
}

void styleManager::setPivotTableInitialOutputState(xercesc::DOMElement* c) {
    apply(c, kovahost::OutputKind::kPivotTable);
}
void styleManager::setWarningsInitialOutputState(xercesc::DOMElement* c) {
    apply(c, kovahost::OutputKind::kWarnings);
}
void styleManager::setNotesInitialOutputState(xercesc::DOMElement* c) {
    apply(c, kovahost::OutputKind::kNotes);
}

namespace kovahost {
void setInitiallyHidden(OutputKind kind, bool on) {
    hidden[static_cast<int>(kind)] = on;
}
void resetInitialOutputStates() {
    for (auto& h : hidden) h = false;
}
}  // namespace kovahost
