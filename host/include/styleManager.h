// Services library: the style manager. It decides how the viewer shows the
// outline texts of a procedure: the initial output state of each new
// `container`, the CSS of each text's XHTML `style` element, and the page
// setup carried by the page-setup document.
//
// What it writes:
//
//   Container attributes (set...InitialOutputState):
//     visibility  "visible", or "hidden" when the back end starts that kind
//                 of output hidden (kovahost::setOutputHidden)
//     state       "expanded", or "collapsed" for a hidden kind
//   The stand-in starts with every kind visible; the object containers
//   (graph, model, tree model, pivot table, warnings, notes) work alike.
//
//   CSS (style...Font): one text node appended to the `style` element.
//     title       p{font-family:SansSerif;font-size:13.5pt;font-weight:bold;
//                   font-style:normal;color:#000000;text-align:left;}
//     text output p{font-family:Monospaced;font-size:10pt;font-weight:normal;
//                   font-style:normal;color:#000000;text-align:left;white-space:pre;}
//     page title  p{font-family:SansSerif;font-size:12pt;font-weight:bold;
//                   font-style:normal;color:#000000;text-align:center;}
//   (each on one line, no spaces).
//
//   Page setup (addPageSetupInformation): one `vps:pageSetup` element
//   appended to the root it is given, with the attributes
//     orientation="portrait" paper-width="8.5in" paper-height="11in"
//     margin-top="1in" margin-bottom="1in" margin-left="1in" margin-right="1in"
//     initial-page-number="1" chart-size="as-is" space-between-items="12pt"
//   with two children, `vps:pageHeader` and `vps:pageFooter`, each empty.
//   The elements are in the namespace that the root binds to `vps`
//   (its `xmlns:vps` attribute); plain prefixed names when it binds none.
//
// Elements are created with the document of the element given; nothing is
// done for a null element.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class styleManager {
  public:
    static styleManager* GetInstance();

    void setTitleInitialOutputState(xercesc::DOMElement* container);
    void styleTitleFont(xercesc::DOMElement* style);
    void setTextOutputInitialOutputState(xercesc::DOMElement* container);
    void styleTextOutputFont(xercesc::DOMElement* style);
    void setPageTitleInitialOutputState(xercesc::DOMElement* container);
    void stylePageTitleFont(xercesc::DOMElement* style);
    void addPageSetupInformation(xercesc::DOMElement* root);
    // Initial states of the object containers (same attributes as above).
    void setGraphInitialOutputState(xercesc::DOMElement* container);
    void setModelInitialOutputState(xercesc::DOMElement* container);
    void setTreeModelInitialOutputState(xercesc::DOMElement* container);
    void setPivotTableInitialOutputState(xercesc::DOMElement* container);
    void setWarningsInitialOutputState(xercesc::DOMElement* container);
    void setNotesInitialOutputState(xercesc::DOMElement* container);

  private:
    styleManager() = default;
};

namespace kovahost {
// Output kinds the back end can start hidden.
enum class OutputKind { Title, TextOutput, PageTitle, Graph, Model, TreeModel, PivotTable, Warnings, Notes };
void setOutputHidden(OutputKind kind, bool hidden);
void resetOutputStates();
}  // namespace kovahost
