// The tree-image renderer: reads the tree XML and draws it through the drawing
// layer (real fonts, any script) into a PNG, BMP, JPEG or SVG file.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "../draw/Draw.h"
#include "../draw/Images.h"
#include "../draw/TreeDraw.h"
#include "ChartString.h"
#include "KovaZlib.h"
#include "OmHTMLAnswerTreeExporter.h"
#include "VxFile.h"
#include "XmlLimits.h"

using namespace xercesc;

namespace {

// The tree as read from its XML: nodes in preorder with their children.
struct ReadNode {
    // label and split come from the node element's attributes, lines from its line children;
    // children holds indexes into ReadTree::nodes that are always larger than the node's own
    // index, because children are read after their parent.
    std::string label, split;
    std::vector<std::string> lines;
    std::vector<int> children;
    int depth = 0;
};
struct ReadTree {
    std::string title;
    std::vector<ReadNode> nodes;  // nodes[0] is the root
};

// Keeps the XML platform up for the length of a call; the calls nest.
struct XmlPlatform {
    XmlPlatform() { XMLPlatformUtils::Initialize(); }
    // Terminate runs on every way out of the enclosing scope, including the early returns and
    // exceptions in RenderXMLAtLocation.
    ~XmlPlatform() { XMLPlatformUtils::Terminate(); }
    XmlPlatform(const XmlPlatform&) = delete;
    XmlPlatform& operator=(const XmlPlatform&) = delete;
};

std::string utf8(const XMLCh* s) {
    // Null gives an empty string.
    return s ? kovatext::utf16ToUtf8(std::u16string(s)) : std::string();
}

// Fatal errors end the parse with their message; nothing is ever resolved.
class Errors : public HandlerBase {
  public:
    // Any external entity is answered with an empty in-memory source instead of being fetched.
    InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override {
        static const XMLByte nothing[1] = {0};
        return new MemBufInputSource(nothing, 0, u"refused", false);
    }
    void fatalError(const SAXParseException& e) override {
        message = utf8(e.getMessage()) + " (line " + std::to_string(e.getLineNumber()) + ", column " +
                  std::to_string(e.getColumnNumber()) + ")";
        throw SAXParseException(e);
    }
    std::string message;
};

// Document types are refused outright: no DTD, no entities to expand or fetch.
class Parser : public XercesDOMParser {
  public:
    explicit Parser(Errors& errors) : XercesDOMParser(nullptr, XMLPlatformUtils::fgMemoryManager) {
        // DTDs are refused at the scanner, entity expansion is capped at 64, and validation,
        // namespaces, schema and external DTD loading are off; errors and entity lookups both go
        // to the one Errors object, which must outlive the parser.
        getScanner()->setDisallowDTD(true);
        security_.setEntityExpansionLimit(64);
        setSecurityManager(&security_);
        setValidationScheme(Val_Never);
        setDoNamespaces(false);
        setDoSchema(false);
        setLoadSchema(false);
        setLoadExternalDTD(false);
        setCreateEntityReferenceNodes(false);
        setDisableDefaultEntityResolution(true);
        setErrorHandler(&errors);
        setEntityResolver(&errors);
    }

  private:
    // Lives exactly as long as the parser, which is given only its address.
    SecurityManager security_;
};

// True only when the text opens with an XML declaration, after an optional UTF-8 byte order mark,
// whose part before "?>" mentions encoding: <?xml version="1.0" encoding="UTF-8"?> gives true,
// <root/> gives false.
bool hasEncodingDeclaration(const std::string& text) {
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(at, 5, "<?xml") != 0) return false;
    std::size_t end = text.find("?>", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at).find("encoding") !=
           std::string::npos;
}

// XML text of an element, whitespace runs made single spaces.
std::string flatText(const XMLCh* s) {
    std::string in = utf8(s), out;
    bool space = false;
    for (char c : in) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // space is set only once something has been written, so leading whitespace is dropped
            // and trailing whitespace never gets a character to follow; "  a \n\t b  " gives "a
            // b". Only ASCII space, tab, CR and LF count.
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

bool isElement(const DOMNode* n, const char16_t* name) {
    // Compares the full node name, since namespaces are off, so a prefixed name such as t:node
    // does not match.
    return n->getNodeType() == DOMNode::ELEMENT_NODE && XMLString::equals(n->getNodeName(), name);
}

// The nodes below `root`, in preorder, with their depth and children.
bool readNodes(const DOMElement* root, ReadTree& tree, std::string& error) {
    struct Pending {
        const DOMElement* e;
        int depth;
        int parent;
    };
    // An explicit stack instead of recursion, so deep input uses heap rather than call stack; the
    // root has parent -1.
    std::vector<Pending> stack{{root, 0, -1}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        // Checked before each node is added, so at most kMaxNodes nodes are read; with a limit of
        // 3, the fourth node popped fails.
        if (static_cast<int>(tree.nodes.size()) >= OmHTMLAnswerTreeExporter::kMaxNodes) {
            error =
                "the tree has more than " + std::to_string(OmHTMLAnswerTreeExporter::kMaxNodes) + " nodes";
            return false;
        }
        // The root has depth 0, so kMaxDepth + 1 levels are allowed.
        if (p.depth > OmHTMLAnswerTreeExporter::kMaxDepth) {
            error =
                "the tree is deeper than " + std::to_string(OmHTMLAnswerTreeExporter::kMaxDepth) + " levels";
            return false;
        }
        const int index = static_cast<int>(tree.nodes.size());
        tree.nodes.emplace_back();
        ReadNode& n = tree.nodes.back();
        n.depth = p.depth;
        n.label = flatText(p.e->getAttribute(u"label"));
        n.split = flatText(p.e->getAttribute(u"split"));
        // Each node is attached to its parent when popped; with the reversal below, every children
        // list ends up in document order.
        if (p.parent >= 0) tree.nodes[static_cast<std::size_t>(p.parent)].children.push_back(index);
        std::vector<const DOMElement*> kids;
        for (const DOMNode* c = p.e->getFirstChild(); c; c = c->getNextSibling()) {
            // A line's text is its whole flattened text content, nested markup included; other
            // elements and loose text in the node are ignored.
            if (isElement(c, u"line")) tree.nodes.back().lines.push_back(flatText(c->getTextContent()));
            if (isElement(c, u"node")) kids.push_back(static_cast<const DOMElement*>(c));
        }
        // Reverse, so that siblings come off the stack in document order.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, p.depth + 1, index});
    }
    return true;
}

}  // namespace

OmHTMLAnswerTreeExporter* OmHTMLAnswerTreeExporter::GetInstance() {
    // One static instance, so the encoding set by SetLocaleCodePage and error_ are shared by every
    // caller.
    static OmHTMLAnswerTreeExporter instance;
    return &instance;
}

// Turns a code page such as "en_US.1252" into an encoding name the parser accepts: the text after
// the last dot is kept, digits become a Windows code page name, and anything else is tried as it
// is. "1252" tries windows-1252 and then cp1252, and "65001" gives UTF-8.
void OmHTMLAnswerTreeExporter::SetLocaleCodePage(const std::string& codePage) {
    // Cleared first, so every early return leaves no encoding set.
    encoding_.clear();
    std::string name = codePage;
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    if (name.empty() || name.size() > 64) return;
    std::vector<std::string> candidates;
    bool digits = true;
    for (char c : name) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
        if (name == "65001")
            candidates = {"UTF-8"};
        else if (name == "20127")
            candidates = {"US-ASCII"};
        else if (name == "28591")
            candidates = {"ISO-8859-1"};
        else
            candidates = {"windows-" + name, "cp" + name};
    } else {
        candidates = {name};
    }
    // Only names the parser can read are kept; anything else means UTF-8.
    XmlPlatform platform;
    // The first candidate the transcoding service can build is kept; the transcoder only serves as
    // a test and is freed at once.
    for (const std::string& c : candidates) {
        XMLTransService::Codes code;
        std::unique_ptr<XMLTranscoder> t(XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
            c.c_str(), code, 1024, XMLPlatformUtils::fgMemoryManager));
        if (t) {
            encoding_ = c;
            return;
        }
    }
}

// Reads a tree from the zlib-compressed model or, when that is empty, from the display XML, adds
// the display's title attribute as a heading, and writes the image to path. On false, error_ holds
// the reason. The steps run in order: format, decompression, attribute-count check, parsing, node
// reading, layout, size limits, drawing into memory, then file replacement.
bool OmHTMLAnswerTreeExporter::RenderXMLAtLocation(const std::string& compressedXml,
                                                   const std::string& displayXml, const std::string& path,
                                                   OmHtmlUtility::ImageFormat format) {
    error_.clear();
    enum { Png, Bmp, Svg, Jpg } kind;
    switch (format) {
        // IMAGE_NONE is drawn as PNG.
        case OmHtmlUtility::IMAGE_NONE:
        case OmHtmlUtility::IMAGE_PNG:
            kind = Png;
            break;
        case OmHtmlUtility::IMAGE_BMP:
            kind = Bmp;
            break;
        case OmHtmlUtility::IMAGE_SVG:
            kind = Svg;
            break;
        case OmHtmlUtility::IMAGE_JPG:
            kind = Jpg;
            break;
        default:
            error_ = "image format " + std::to_string(static_cast<int>(format)) +
                     " is not supported by the tree renderer (PNG, BMP, JPEG and SVG are)";
            return false;
    }
    if (path.empty()) {
        error_ = "no file to draw into";
        return false;
    }

    std::string model;
    if (!compressedXml.empty() &&
        !zlib1211kova1::decompressString(compressedXml, model, std::size_t(256) << 20)) {
        error_ = "the tree model is not a zlib stream";
        return false;
    }

    ReadTree tree;
    std::string image;
    // The outer try covers platform start-up and shutdown; the inner one covers parsing and
    // reading the DOM.
    try {
        XmlPlatform platform;
        Errors errors;
        // Display settings first, then the nodes: from the model, or from the
        // display text when there is no model.
        auto parse = [&](Parser& parser, const std::string& text, const char16_t* name) -> const DOMElement* {
            // The buffer is not adopted, so text must outlive the parse; it does, being displayXml
            // or model.
            MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), name, false);
            // The locale encoding is forced only when the document declares none of its own.
            if (!encoding_.empty() && !hasEncodingDeclaration(text)) {
                std::u16string enc = kovatext::utf8ToUtf16(encoding_);
                source.setEncoding(enc.c_str());
            }
            parser.parse(source);
            const DOMDocument* doc = parser.getDocument();
            return doc ? doc->getDocumentElement() : nullptr;
        };
        // Each parser owns the document it built; both report to the one Errors object, so
        // errors.message holds the fatal error that stopped the parse.
        Parser displayParser(errors), modelParser(errors);
        const DOMElement* display = nullptr;
        // Both texts are screened for attribute counts before either is parsed.
        for (const std::string* text : {&displayXml, static_cast<const std::string*>(&model)}) {
            std::string reason;
            if (!kovaxml::checkAttributeCount(*text, reason)) {
                error_ = "the tree XML is refused: " + reason;
                return false;
            }
        }
        try {
            if (!displayXml.empty()) display = parse(displayParser, displayXml, u"treeDisplay");
            if (display) tree.title = flatText(display->getAttribute(u"title"));
            // With no model, the display document itself is searched for nodes.
            const DOMElement* source = model.empty() ? display : parse(modelParser, model, u"treeModel");
            const DOMElement* root = nullptr;
            if (source) {
                // The root is the document element when that is a node, otherwise the first node
                // element below it in document order.
                if (isElement(source, u"node")) {
                    root = source;
                } else {
                    DOMNodeList* nodes = source->getElementsByTagName(u"node");
                    if (nodes && nodes->getLength() > 0)
                        root = static_cast<const DOMElement*>(nodes->item(0));
                }
            }
            if (!root) {
                error_ = "the tree XML has no node element";
                return false;
            }
            if (!readNodes(root, tree, error_)) return false;
        } catch (const SAXParseException&) {
            error_ = "the tree XML does not parse: " + errors.message;
            return false;
        } catch (const XMLException& e) {
            error_ = "the tree XML does not parse: " + utf8(e.getMessage());
            return false;
        } catch (const DOMException& e) {
            error_ = "the tree XML could not be read (DOM error " + std::to_string(e.code) + ")";
            return false;
        }
    } catch (const XMLException& e) {
        error_ = "the XML platform failed: " + utf8(e.getMessage());
        return false;
    }

    // Nested form for the drawing layer, built without recursion (children follow parents).
    std::vector<vxdraw::TreeShape> shapes(tree.nodes.size());
    // Walking backwards finishes every child before its parent moves it in, since child indexes
    // are always larger; shapes[0] ends up holding the whole tree, and the moved-from entries are
    // left empty.
    for (std::size_t i = tree.nodes.size(); i-- > 0;) {
        vxdraw::TreeShape& s = shapes[i];
        s.label = tree.nodes[i].label;
        s.split = tree.nodes[i].split;
        s.lines = tree.nodes[i].lines;
        for (int c : tree.nodes[i].children)
            s.children.push_back(std::move(shapes[static_cast<std::size_t>(c)]));
    }
    vxdraw::Font font;
    // Node text uses size 11 and the title bold at 13; layout is measured on a 1 by 1 scratch
    // surface, because the real size is not known yet.
    font.size = 11;
    vxdraw::Font titleFont = font;
    titleFont.bold = true;
    titleFont.size = 13;
    vxdraw::TreeDrawing drawing;
    double titleH = 0;
    {
        cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(scratch);
        bool planned;
        {
            // Scoped so the painter is gone before its cairo context is destroyed.
            vxdraw::Painter painter(cr);
            // plan is given the same node and depth limits; when it fails, the cleanup below still
            // runs before returning with the reason it has written into error_.
            planned = drawing.plan(painter, shapes[0], font, error_, kMaxNodes, kMaxDepth);
            // The title takes its measured height plus 8, and the tree is drawn that far down.
            if (!tree.title.empty()) titleH = painter.measure(tree.title, titleFont).h + 8;
        }
        cairo_destroy(cr);
        cairo_surface_destroy(scratch);
        if (!planned) return false;
    }
    // Rounded up to whole pixels: 400.2 by 300.5 with a 20.6 title gives 401 by 322.
    const double w = std::ceil(drawing.size().w), h = std::ceil(drawing.size().h + titleH);
    // Checked in double before any surface is made, so w * h cannot overflow.
    if (w > kMaxImageSide || h > kMaxImageSide || w * h > static_cast<double>(kMaxPixels)) {
        error_ = "the tree image would be " + std::to_string(static_cast<long long>(w)) + " by " +
                 std::to_string(static_cast<long long>(h)) + " pixels, over the limit of " +
                 std::to_string(kMaxImageSide) + " a side and " + std::to_string(kMaxPixels) + " pixels";
        return false;
    }
    // White background first, then the title centered across the full width at y 4, then the tree
    // shifted down by titleH.
    auto paint = [&](cairo_t* cr) {
        vxdraw::Painter painter(cr);
        painter.fill(vxdraw::Box{0, 0, w, h}, vxdraw::Rgb{1, 1, 1});
        if (!tree.title.empty()) painter.text(tree.title, titleFont, vxdraw::Rgb{0, 0, 0}, 0, 4, w, 'c');
        drawing.draw(painter, 0, titleH);
    };
    // Every format is gathered in image in memory first; this writer never reports failure.
    vxdraw::ByteWriter out = [&image](const unsigned char* data, std::size_t n) {
        image.append(reinterpret_cast<const char*>(data), n);
        return true;
    };
    if (kind == Svg) {
        cairo_surface_t* s = vxdraw::svgSurface(&out, w, h);
        cairo_t* cr = cairo_create(s);
        paint(cr);
        cairo_destroy(cr);
        // The surface is finished before its status is read, so all SVG output has passed through
        // out.
        cairo_surface_finish(s);
        const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        if (!ok) {
            error_ = "drawing the SVG image failed";
            return false;
        }
    } else {
        cairo_surface_t* s =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
        // A failed create gives an error surface rather than null, and that surface still has to
        // be destroyed.
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            error_ = "not enough memory for the tree image";
            return false;
        }
        cairo_t* cr = cairo_create(s);
        paint(cr);
        cairo_destroy(cr);
        bool ok;
        if (kind == Bmp)
            ok = vxdraw::writeBmp(s, out, error_);
        else if (kind == Jpg)
            ok = vxdraw::writeJpeg(s, false, out, error_);
        else
            ok = vxdraw::writePng(s, "true24bit", out, error_);
        cairo_surface_destroy(s);
        if (!ok) return false;
    }

    // The path never holds half an image, and a link or device named as the target is kept.
    std::string reason;
    if (!vxio::replaceFile(path, image, &reason)) {
        error_ = path.empty() ? reason : "cannot write " + reason;
        return false;
    }
    return true;
}
