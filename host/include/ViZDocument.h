// Visualization library: the description of one visualization as a tree of
// elements, written out as readable XML.
//
// Every element is owned by its parent and kept in creation order; `add...`
// factories return a reference to the new child. Setters store one attribute
// each, in the order first set (setting a name again replaces the value in
// place). References to other elements (styles, variables, targets) are
// written as the referenced element's id at output time, so an id given after
// the reference still shows; a referenced element must belong to the same
// document and stay in it.
//
// AsUTF8 writes the XML declaration, then the `visualization` element with
// every element as `<tag attr="value" ...>` in creation order, children
// indented by two spaces. The user source is written as a childless
// `<userSource .../>` so that a diagnostic dump can replace it by the data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChartString.h"
#include "ViZUni.h"

class ViZElement {
  public:
    explicit ViZElement(const char* tag) : tag_(tag) {}
    virtual ~ViZElement();
    ViZElement(const ViZElement&) = delete;
    ViZElement& operator=(const ViZElement&) = delete;

    const char* tag() const { return tag_; }
    void setId(const ChartString& id) { set("id", id); }
    ChartString getId() const;

    void set(const std::string& name, const ChartString& value);
    void set(const std::string& name, const char16_t* value) { set(name, ChartString(value)); }
    void setAscii(const std::string& name, const char* value) { set(name, ChartString::ascii(value)); }
    void setInt(const std::string& name, long long value);
    // Shortest text that reads back as the same double.
    void setDouble(const std::string& name, double value);
    void setBool(const std::string& name, bool value) { set(name, value ? ViZUni::_true : ViZUni::_false); }
    void setRef(const std::string& name, const ViZElement* target);
    bool remove(const std::string& name);
    // The stored value of a plain attribute, or the referenced element's id.
    const ChartString* get(const std::string& name) const;
    const ViZElement* getRef(const std::string& name) const;
    // Attribute names in the order they were first set.
    std::vector<std::string> attributeNames() const;

    void setContent(const ChartString& text) { content_ = text; }
    const ChartString& content() const { return content_; }

    const std::vector<std::unique_ptr<ViZElement>>& children() const { return children_; }
    template <class T, class... A>
    T& add(A&&... args) {
        std::unique_ptr<T> p(new T(std::forward<A>(args)...));
        T& r = *p;
        children_.push_back(std::move(p));
        return r;
    }
    // Destroys a child (only for children nothing refers to).
    bool removeChild(const ViZElement* child);
    template <class T>
    T* first() const {
        for (const auto& c : children_)
            if (T* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> all() const {
        std::vector<T*> r;
        for (const auto& c : children_)
            if (T* t = dynamic_cast<T*>(c.get())) r.push_back(t);
        return r;
    }
    // Depth-first search for the first element with this id (tests, tools).
    const ViZElement* findById(const ChartString& id) const;

    void write(std::string& out, int depth) const;

  private:
    struct Attr {
        std::string name;
        ChartString value;
        const ViZElement* ref = nullptr;
    };
    Attr* find(const std::string& name);
    const char* tag_;
    std::vector<Attr> attrs_;
    ChartString content_;
    std::vector<std::unique_ptr<ViZElement>> children_;
};

// ---- styles, placement, extensions

class ViZStyle : public ViZElement {
  public:
    static const char16_t* const _transparent;
    ViZStyle() : ViZElement("style") {}
    void setColor(const ChartString& c) { set("color", c); }
    void setColor2(const ChartString& c) { set("color2", c); }
    void setVisible(bool v) { setBool("visible", v); }
    // Border styles by side; 1 is a solid line.
    void setBorderTop(int s) { setInt("borderTop", s); }
    void setBorderBottom(int s) { setInt("borderBottom", s); }
    void setBorderLeft(int s) { setInt("borderLeft", s); }
    void setBorderRight(int s) { setInt("borderRight", s); }
    void setWidth(const ChartString& width, const ChartString& min, const ChartString& max);
    // Font weight 2 is bold; font style 1 is normal (upright).
    void setFontWeight(int w) { setInt("fontWeight", w); }
    void setFontStyle(int s) { setInt("fontStyle", s); }
    void setLabelAngle(double a) { setDouble("labelAngle", a); }
    // Horizontal label location 3 is the start (left in left-to-right text).
    void setLabelLocationHorizontal(int l) { setInt("labelLocationHorizontal", l); }
};

class ViZExtension : public ViZElement {
  public:
    ViZExtension() : ViZElement("extension") {}
    void setAttribute(const ChartString& name, const ChartString& value) { set(name.toUTF8(), value); }
};

// A placement rule: part 0 left, 1 right, 2 top, 3 bottom, 4 width, 5 height;
// method 0 fixed value, 1 fit to content, 2 same as target, 3 attached to target.
class ViZLocation : public ViZElement {
  public:
    ViZLocation() : ViZElement("location") {}
    void setPart(int p) {
        part_ = p;
        setInt("part", p);
    }
    int getPart() const { return part_; }
    void setMethod(int m) { setInt("method", m); }
    void setValue(const ChartString& v) { set("value", v); }
    void setTarget(const ViZElement* t) { setRef("target", t); }
    void setMin(const ChartString& v) { set("min", v); }
    void setMax(const ChartString& v) { set("max", v); }

  private:
    int part_ = -1;
};

// An element placed with location rules.
class ViZPlaced : public ViZElement {
  public:
    using ViZElement::ViZElement;
    ViZLocation& addLocation(int part, int method);
    std::vector<ViZLocation*> getLocations() const { return all<ViZLocation>(); }
    // The first location for the part, or null.
    ViZLocation* getLocation(int part) const;
    bool removeLocation(int part);
    void setStyle(const ViZStyle& s) { setRef("style", &s); }
};

// ---- formats

class ViZAffix : public ViZElement {
  public:
    ViZAffix() : ViZElement("affix") {}
    void setDefinesReference(const ChartString& r) { set("definesReference", r); }
    void setSuffix(bool s) { setBool("suffix", s); }
    void setValue(const ChartString& v) { set("value", v); }
    // Position 1 is superscript, 2 the other reference position.
    void setPosition(int p) { setInt("position", p); }
};

class ViZRelabel : public ViZElement {
  public:
    ViZRelabel() : ViZElement("relabel") {}
};

class CTFormatType : public ViZElement {
  public:
    using ViZElement::ViZElement;
    ViZAffix& addAffix() { return add<ViZAffix>(); }
};

class ViZFormat : public CTFormatType {
  public:
    ViZFormat() : CTFormatType("format") {}
    void setTryStringsAsNumbers(bool v) { setBool("tryStringsAsNumbers", v); }
    void setErrorCharacter(const ChartString& c) { set("errorCharacter", c); }
    // Shows the value `from` as the text `to`.
    ViZRelabel& addRelabel(const ChartString& from, const ChartString& to);
    // Fields the chart-utility formatters fill (ChartFormat.h).
    void setKind(const char* kind) { setAscii("kind", kind); }
    void setPattern(const ChartString& p) { set("pattern", p); }
    void setDecimals(int d) { setInt("decimals", d); }
    void setWidth(int w) { setInt("width", w); }
    void setUseGrouping(bool g) { setBool("useGrouping", g); }
    void setGroupingSeparator(const ChartString& s) { set("groupingSeparator", s); }
    void setDecimalSeparator(const ChartString& s) { set("decimalSeparator", s); }
    void setPrefix(const ChartString& s) { set("prefix", s); }
    void setSuffix(const ChartString& s) { set("suffix", s); }
    void setScientific(bool s) { setBool("scientific", s); }
    void setLeadingZeros(bool z) { setBool("leadingZeros", z); }
};

// ---- variables and data

class ViZUserSource : public ViZElement {
  public:
    ViZUserSource() : ViZElement("userSource") {}
};

class CTVariableType : public ViZElement {
  public:
    using ViZElement::ViZElement;
    void setCategorical() { setAscii("type", "categorical"); }
    void setLabel(const ChartString& l) { set("label", l); }
    ViZFormat& addFormat() { return add<ViZFormat>(); }
    std::vector<ViZFormat*> getFormats() const { return all<ViZFormat>(); }
    ViZExtension& addExtension() { return add<ViZExtension>(); }
    void setDependsOn(const CTVariableType& v) { setRef("dependsOn", &v); }
};

class ViZSourceVariable : public CTVariableType {
  public:
    ViZSourceVariable() : CTVariableType("sourceVariable") {}
    void setSource(const ViZUserSource& s) { setRef("source", &s); }
    void setSourceName(const ChartString& n) { set("sourceName", n); }
    void setLabelVariable(const CTVariableType& v) { setRef("labelVariable", &v); }
};

class ViZDerivedVariable : public CTVariableType {
  public:
    ViZDerivedVariable() : CTVariableType("derivedVariable") {}
    void setValue(const ChartString& v) { set("value", v); }
};

// ---- texts and labels

class ViZText : public ViZElement {
  public:
    ViZText() : ViZElement("text") {}
    void setText(const ChartString& t) { setContent(t); }
    void setPosition(int p) { setInt("position", p); }
    void setDefinesReference(const ChartString& r) { set("definesReference", r); }
    void setUsesReference(const ChartString& r) { set("usesReference", r); }
};

class ViZDescription : public ViZElement {
  public:
    ViZDescription() : ViZElement("description") {}
};

class ViZDescriptionGroup : public ViZElement {
  public:
    ViZDescriptionGroup() : ViZElement("descriptionGroup") {}
    void setSeparator(const ChartString& s) { set("separator", s); }
    void setTarget(const ViZElement* t) { setRef("target", t); }
    // Description 3 names the layer's variable, 4 its shown value.
    ViZDescription& addDescription(int name);
    ViZText& addText(const ChartString& t);
};

class ViZLabel : public ViZElement {
  public:
    ViZLabel() : ViZElement("label") {}
    // Purpose 1 title, 4 caption and footnote text, 7 layer description.
    void setPurpose(int p) { setInt("purpose", p); }
    void setStyle(const ViZStyle& s) { setRef("style", &s); }
    void setTextFrameStyle(const ViZStyle& s) { setRef("textFrameStyle", &s); }
    ViZText& addText() { return add<ViZText>(); }
    ViZText& addText(const ChartString& t);
    ViZDescriptionGroup& addDescriptionGroup() { return add<ViZDescriptionGroup>(); }
};

class ViZParagraph : public ViZElement {
  public:
    ViZParagraph() : ViZElement("paragraph") {}
    void setHangingIndentPixels(int px) { setInt("hangingIndentPixels", px); }
};

class ViZLabelFrame : public ViZPlaced {
  public:
    ViZLabelFrame() : ViZPlaced("labelFrame") {}
    ViZLabel& addLabel() { return add<ViZLabel>(); }
    ViZParagraph& addParagraph() { return add<ViZParagraph>(); }
};

class ViZContainer : public ViZPlaced {
  public:
    ViZContainer() : ViZPlaced("container") {}
    ViZLabelFrame& addLabelFrame(const ChartString& id);
    std::vector<ViZLabelFrame*> getLabelFrames() const { return all<ViZLabelFrame>(); }
    ViZExtension& addExtension() { return add<ViZExtension>(); }
};

// ---- the graph and its parts

class ViZFootnoteMapping : public ViZElement {
  public:
    ViZFootnoteMapping() : ViZElement("footnoteMapping") {}
    void setFrom(const ChartString& f) { set("from", f); }
    void setTo(const ChartString& t) { set("to", t); }
    void setDefinesReference(const ChartString& r) { set("definesReference", r); }
};

class ViZFootnotes : public ViZElement {
  public:
    ViZFootnotes() : ViZElement("footnotes") {}
    void setSuperscript(bool s) { setBool("superscript", s); }
    void setVariable(const CTVariableType& v) { setRef("variable", &v); }
    ViZFootnoteMapping& addFootnoteMapping() { return add<ViZFootnoteMapping>(); }
};

class ViZFormatMapping : public ViZElement {
  public:
    ViZFormatMapping() : ViZElement("formatMapping") {}
    void setFrom(const ChartString& f) { set("from", f); }
    ViZFormat& addFormat() { return add<ViZFormat>(); }
};

class ViZFormatting : public ViZElement {
  public:
    ViZFormatting() : ViZElement("formatting") {}
    void setVariable(const CTVariableType& v) { setRef("variable", &v); }
    ViZFormatMapping& addFormatMapping() { return add<ViZFormatMapping>(); }
};

class ViZLabeling : public ViZElement {
  public:
    ViZLabeling() : ViZElement("labeling") {}
    void setVariable(const CTVariableType& v) { setRef("variable", &v); }
    ViZFormat& addFormat() { return add<ViZFormat>(); }
    ViZFormatting& addFormatting() { return add<ViZFormatting>(); }
    ViZFootnotes& addFootnotes() { return add<ViZFootnotes>(); }
};

class ViZInterval : public ViZElement {
  public:
    ViZInterval() : ViZElement("interval") {}
    void setStyle(const ViZStyle& s) { setRef("style", &s); }
    ViZLabeling& addLabeling() { return add<ViZLabeling>(); }
};

class ViZCoordinates : public ViZElement {
  public:
    ViZCoordinates() : ViZElement("coordinates") {}
};

class ViZMajorTicks : public ViZElement {
  public:
    ViZMajorTicks() : ViZElement("majorTicks") {}
    void setLabelAngle(double a) { setDouble("labelAngle", a); }
    void setLength(double l) { setDouble("length", l); }
    void setStyle(const ViZStyle& s) { setRef("style", &s); }
    void setTickFrameStyle(const ViZStyle& s) { setRef("tickFrameStyle", &s); }
};

class ViZAxis : public ViZElement {
  public:
    ViZAxis() : ViZElement("axis") {}
    void setStyle(const ViZStyle& s) { setRef("style", &s); }
    ViZMajorTicks& addMajorTicks() { return add<ViZMajorTicks>(); }
    ViZLabel& addLabel() { return add<ViZLabel>(); }
};

class ViZFacetLevel : public ViZElement {
  public:
    ViZFacetLevel() : ViZElement("facetLevel") {}
    void setGap(const ChartString& g) { set("gap", g); }
    ViZAxis& addAxis() { return add<ViZAxis>(); }
};

class ViZTableLayout : public ViZElement {
  public:
    ViZTableLayout() : ViZElement("tableLayout") {}
    // Fit modes 3 and 4 (the host's table fit mode + 2).
    void setFitCells(int m) { setInt("fitCells", m); }
    void setVerticalTitlesInCorner(bool v) { setBool("verticalTitlesInCorner", v); }
    ViZLabel& addLabel() { return add<ViZLabel>(); }
};

class ViZSetTarget : public ViZElement {
  public:
    using ViZElement::ViZElement;
    void setTarget(const ViZElement* t) { setRef("target", t); }
};

class ViZSetMetaData : public ViZSetTarget {
  public:
    ViZSetMetaData() : ViZSetTarget("setMetaData") {}
    void setKey(const ChartString& k) { set("key", k); }
    void setValue(const ChartString& v) { set("value", v); }
};

class ViZSetStyle : public ViZSetTarget {
  public:
    ViZSetStyle() : ViZSetTarget("setStyle") {}
    void setStyle(const ViZStyle& s) { setRef("style", &s); }
};

class ViZSetFrameStyle : public ViZSetTarget {
  public:
    ViZSetFrameStyle() : ViZSetTarget("setFrameStyle") {}
    void setStyle(const ViZStyle& s) { setRef("style", &s); }
};

class ViZSetFormat : public ViZSetTarget {
  public:
    ViZSetFormat() : ViZSetTarget("setFormat") {}
    void setReset(bool r) { setBool("reset", r); }
    ViZFormat& addFormat() { return add<ViZFormat>(); }
};

class ViZWhere : public ViZElement {
  public:
    ViZWhere() : ViZElement("where") {}
    void setVariable(const CTVariableType& v) { setRef("variable", &v); }
    void setInclude(const ChartString& values) { set("include", values); }
};

class ViZIntersect : public ViZElement {
  public:
    ViZIntersect() : ViZElement("intersect") {}
    ViZWhere& addWhere() { return add<ViZWhere>(); }
};

class ViZUnion : public ViZElement {
  public:
    ViZUnion() : ViZElement("union") {}
    ViZIntersect& addIntersect() { return add<ViZIntersect>(); }
};

class ViZSetCellProperties : public ViZElement {
  public:
    static const char16_t* const _UTF_setCellProperties;
    ViZSetCellProperties() : ViZElement("setCellProperties") {}
    ViZSetMetaData& addSetMetaData() { return add<ViZSetMetaData>(); }
    ViZSetStyle& addSetStyle() { return add<ViZSetStyle>(); }
    ViZSetFrameStyle& addSetFrameStyle() { return add<ViZSetFrameStyle>(); }
    ViZSetFormat& addSetFormat() { return add<ViZSetFormat>(); }
    ViZUnion& addUnion() { return add<ViZUnion>(); }
};

class ViZFacetLayout : public ViZElement {
  public:
    ViZFacetLayout() : ViZElement("facetLayout") {}
    ViZTableLayout& addTableLayout() { return add<ViZTableLayout>(); }
    ViZTableLayout* getTableLayout() const { return first<ViZTableLayout>(); }
    // `level` numbers the level (1 upwards).
    ViZFacetLevel& addFacetLevel(const ChartString& id, unsigned level);
    std::vector<ViZFacetLevel*> getFacetLevels() const { return all<ViZFacetLevel>(); }
    ViZSetCellProperties& addSetCellProperties() { return add<ViZSetCellProperties>(); }
};

class ViZVariableReference : public ViZElement {
  public:
    ViZVariableReference() : ViZElement("variableReference") {}
};

class ViZNest : public ViZElement {
  public:
    ViZNest() : ViZElement("nest") {}
    ViZVariableReference& addVariableReference(const CTVariableType& v);
    std::vector<ViZVariableReference*> getVariableReferences() const { return all<ViZVariableReference>(); }
};

class ViZCross : public ViZElement {
  public:
    ViZCross() : ViZElement("cross") {}
    ViZNest& addNest() { return add<ViZNest>(); }
};

class ViZLayer : public ViZElement {
  public:
    ViZLayer() : ViZElement("layer") {}
    void setVariable(const CTVariableType& v) { setRef("variable", &v); }
    void setValue(const ChartString& v) { set("value", v); }
    void setVisible(bool v) { setBool("visible", v); }
};

class ViZFaceting : public ViZElement {
  public:
    ViZFaceting() : ViZElement("faceting") {}
    ViZCross& addCross() { return add<ViZCross>(); }
    ViZLayer& addLayer() { return add<ViZLayer>(); }
    std::vector<ViZLayer*> getLayers() const { return all<ViZLayer>(); }
};

class ViZGraph : public ViZPlaced {
  public:
    ViZGraph() : ViZPlaced("graph") {}
    ViZCoordinates& addCoordinates(const ChartString& id);
    ViZInterval& addInterval(const ChartString& id);
    void setCellStyle(const ViZStyle& s) { setRef("cellStyle", &s); }
    ViZFacetLayout& addFacetLayout() { return add<ViZFacetLayout>(); }
    ViZFacetLayout* getFacetLayout() const { return first<ViZFacetLayout>(); }
    ViZFaceting& addFaceting() { return add<ViZFaceting>(); }
    ViZFaceting* getFaceting() const { return first<ViZFaceting>(); }
};

class ViZLayerController : public ViZElement {
  public:
    ViZLayerController() : ViZElement("layerController") {}
    void setTarget(const ViZElement* t) { setRef("target", t); }
    void setSource(const ViZUserSource& s) { setRef("source", &s); }
};

class ViZVisualization : public ViZElement {
  public:
    ViZVisualization() : ViZElement("visualization") {}
    void setVersion(double v) { setDouble("version", v); }
    void setCreator(const ChartString& c) { set("creator", c); }
    void setDate(const ChartString& d) { set("date", d); }
    void setName(const ChartString& n) { set("name", n); }
    void setType(const ChartString& t) { set("type", t); }
    void setLang(const ChartString& l) { set("lang", l); }
    void setLang(const wchar_t* l);
    void setStyle(const ViZStyle& s) { setRef("style", &s); }
    // The visualization's one extension: made on first call.
    ViZExtension& addExtension();
    ViZExtension* getExtension() const { return first<ViZExtension>(); }
    ViZStyle& addStyle() { return add<ViZStyle>(); }
    ViZGraph& addGraph(const ChartString& id);
    ViZLabelFrame& addLabelFrame(const ChartString& id);
    ViZContainer& addContainer(const ChartString& id);
    ViZUserSource& addUserSource(const ChartString& name);
    ViZSourceVariable& addSourceVariable(const ChartString& name);
    ViZDerivedVariable& addDerivedVariable(const ChartString& name);
    ViZLayerController& addLayerController() { return add<ViZLayerController>(); }
};

class ViZDocument {
  public:
    ViZDocument();
    virtual ~ViZDocument();
    ViZDocument(const ViZDocument&) = delete;
    ViZDocument& operator=(const ViZDocument&) = delete;

    ViZVisualization& GetVisualization() { return *visualization_; }
    const ViZVisualization& GetVisualization() const { return *visualization_; }
    std::string AsUTF8() const;

  private:
    std::unique_ptr<ViZVisualization> visualization_;
};

// Date texts of the visualization library.
namespace formatter {
// The value is a date in seconds since 00:00 of 14 October 1582 (the first day
// of the Gregorian calendar, the back end's date origin). The text is
// "yyyy-mm-dd", followed by " hh:mm:ss" when the value has a time of day
// (seconds keep up to three decimals, trailing zeros dropped). Empty for
// values that are no date: NaN, infinities, the system-missing value, and
// dates before the origin or after the year 9999.
ChartString formattedDate(double value);
}  // namespace formatter
