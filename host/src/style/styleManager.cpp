/*
 * Sets initial visibility and collapse attributes on output containers, writes fixed paragraph CSS
 * for the title, text-output and page-title styles, and appends a fixed page-setup element to a
 * root. Visibility comes from one atomic flag per output kind, set through kovahost and read when
 * each container is styled, so a flag changed later leaves containers already styled as they were.
 * styleManager is used as one static instance.
 */
#include "styleManager.h"

#include <xercesc/dom/DOM.hpp>

#include <atomic>
#include <string>

using namespace xercesc;

namespace {

// Indexed by the kind's integer value, so OutputKind values must lie in 0 to 8; all flags start
// false, so every kind is shown until hidden.
std::atomic<bool> hiddenKinds[9];  // one per kovahost::OutputKind

bool isHidden(kovahost::OutputKind kind) {
    return hiddenKinds[static_cast<int>(kind)].load();
}

// Both attributes are written every time, hidden kinds as hidden and collapsed, others as visible
// and expanded; a null container is skipped.
void setState(DOMElement* container, kovahost::OutputKind kind) {
    if (!container) return;
    const bool hidden = isHidden(kind);
    container->setAttribute(u"visibility", hidden ? u"hidden" : u"visible");
    container->setAttribute(u"state", hidden ? u"collapsed" : u"expanded");
}

struct Font {
    const char16_t* family;
    const char16_t* size;
    const char16_t* weight;
    const char16_t* align;
    bool pre;
};

// Builds one CSS rule for p; the title font gives
// p{font-family:SansSerif;font-size:13.5pt;font-weight:bold;font-style:normal;color:#000000;text-align:left;}.
// When pre is set, white-space:pre is added so monospaced text output keeps its spacing.
void writeFont(DOMElement* style, const Font& f) {
    if (!style) return;
    std::u16string css = u"p{font-family:";
    css += f.family;
    css += u";font-size:";
    css += f.size;
    css += u";font-weight:";
    css += f.weight;
    css += u";font-style:normal;color:#000000;text-align:";
    css += f.align;
    css += u";";
    if (f.pre) css += u"white-space:pre;";
    css += u"}";
    // The rule is appended as a new text node, so calling twice on the same style element adds a
    // second rule instead of replacing the first.
    style->appendChild(style->getOwnerDocument()->createTextNode(css.c_str()));
}

}  // namespace

styleManager* styleManager::GetInstance() {
    static styleManager instance;
    return &instance;
}

void styleManager::setTitleInitialOutputState(DOMElement* container) {
    setState(container, kovahost::OutputKind::Title);
}

void styleManager::setTextOutputInitialOutputState(DOMElement* container) {
    setState(container, kovahost::OutputKind::TextOutput);
}

void styleManager::setPageTitleInitialOutputState(DOMElement* container) {
    setState(container, kovahost::OutputKind::PageTitle);
}

void styleManager::setGraphInitialOutputState(DOMElement* container) {
    setState(container, kovahost::OutputKind::Graph);
}
void styleManager::setModelInitialOutputState(DOMElement* container) {
    setState(container, kovahost::OutputKind::Model);
}
void styleManager::setTreeModelInitialOutputState(DOMElement* container) {
    setState(container, kovahost::OutputKind::TreeModel);
}
void styleManager::setPivotTableInitialOutputState(DOMElement* container) {
    setState(container, kovahost::OutputKind::PivotTable);
}
void styleManager::setWarningsInitialOutputState(DOMElement* container) {
    setState(container, kovahost::OutputKind::Warnings);
}
void styleManager::setNotesInitialOutputState(DOMElement* container) {
    setState(container, kovahost::OutputKind::Notes);
}

void styleManager::styleTitleFont(DOMElement* style) {
    writeFont(style, {u"SansSerif", u"13.5pt", u"bold", u"left", false});
}

void styleManager::styleTextOutputFont(DOMElement* style) {
    writeFont(style, {u"Monospaced", u"10pt", u"normal", u"left", true});
}

void styleManager::stylePageTitleFont(DOMElement* style) {
    writeFont(style, {u"SansSerif", u"12pt", u"bold", u"center", false});
}

void styleManager::addPageSetupInformation(DOMElement* root) {
    if (!root) return;
    DOMDocument* doc = root->getOwnerDocument();
    // In the page-setup namespace as the root declares it; a root without
    // that declaration gets the plain prefixed names.
    const XMLCh* vps = root->getAttribute(u"xmlns:vps");
    // Xerces returns an empty string for a missing attribute, so this test covers both a missing
    // and an empty declaration.
    const bool qualified = vps && *vps;
    auto make = [&](const char16_t* name) {
        return qualified ? doc->createElementNS(vps, name) : doc->createElement(name);
    };
    DOMElement* setup = make(u"vps:pageSetup");
    // Fixed settings: US letter portrait, one-inch margins, pages numbered from 1, charts as they
    // are and 12pt between items.
    static const char16_t* const kAttributes[][2] = {
        {u"orientation", u"portrait"},     {u"paper-width", u"8.5in"},     {u"paper-height", u"11in"},
        {u"margin-top", u"1in"},           {u"margin-bottom", u"1in"},     {u"margin-left", u"1in"},
        {u"margin-right", u"1in"},         {u"initial-page-number", u"1"}, {u"chart-size", u"as-is"},
        {u"space-between-items", u"12pt"},
    };
    for (const auto& a : kAttributes) setup->setAttribute(a[0], a[1]);
    // Header and footer are added empty, and the setup element goes last under the root, so each
    // call adds one more pageSetup.
    setup->appendChild(make(u"vps:pageHeader"));
    setup->appendChild(make(u"vps:pageFooter"));
    root->appendChild(setup);
}

namespace kovahost {
void setOutputHidden(OutputKind kind, bool hidden) {
    // Affects only containers styled after this call.
    hiddenKinds[static_cast<int>(kind)] = hidden;
}
void resetOutputStates() {
    // Makes every kind visible again, the same state as at start-up.
    for (auto& h : hiddenKinds) h = false;
}
}  // namespace kovahost
