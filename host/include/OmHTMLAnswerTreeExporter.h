// Tree-image renderer: draws a tree model into an image file.
//
// The tree XML it reads
// ---------------------
// The tree model (the compressed text, a zlib stream) holds the nodes:
//
//   <treeModel>
//     <node label="Node 0">
//       <line>Category: all</line>
//       <line>n = 400</line>
//       <node label="Node 1" split="Age &lt;= 40"> ... </node>
//       <node label="Node 2" split="Age &gt; 40"/>
//     </node>
//   </treeModel>
//
// - The first `node` element in document order, at any depth, is the root of
//   the drawing; the root element's own name is not looked at.
// - `node`: attribute `label` is the box's first line (bold row); each child
//   `line` element adds one text line (its text content); each child `node`
//   is a subtree; attribute `split`, on a child, is drawn on the edge above it.
// - Other elements and attributes are ignored.
//
// The display text (uncompressed) sets how it is drawn; all attributes of its
// root element are optional:
//
//   <treeDisplay title="Tree of Risk"/>
//
// - `title`: a line drawn above the tree.
// When the tree model is empty, the nodes are read from the display text.
//
// Both texts are parsed with document types refused (no DTD, no entities).
// Texts with no encoding declaration are read in the locale code page when
// one is set and the parser knows it, else as UTF-8.
//
// Formats: IMAGE_PNG (and IMAGE_NONE, the default) write a PNG file (8-bit
// RGB, libpng), IMAGE_BMP a 24-bit BMP file (gdk-pixbuf), IMAGE_JPG a JPEG
// file (libjpeg-turbo), IMAGE_SVG an SVG document (cairo). Every other format
// is refused. The tree is drawn through the host's drawing layer: texts in
// any script with real fonts (Pango), boxes and edges with cairo.
#pragma once

#include <string>

#include "KovaOutputTypes.h"

class OmHTMLAnswerTreeExporter {
  public:
    static OmHTMLAnswerTreeExporter* GetInstance();

    // The code page of texts without an encoding declaration: a Windows code
    // page number ("1252"), a locale name whose part after the last "." is
    // one ("English_United States.1252"), or an encoding name ("UTF-8",
    // "ISO-8859-1"). Anything else (or "") means UTF-8.
    void SetLocaleCodePage(const std::string& codePage);
    const std::string& GetLocaleEncoding() const { return encoding_; }

    // Draws the tree into the file at path (replacing it). Returns true when
    // the whole image was written; on failure the file is left as it was and
    // GetLastError() says why.
    bool RenderXMLAtLocation(const std::string& compressedXml, const std::string& displayXml,
                             const std::string& path, OmHtmlUtility::ImageFormat format);
    const std::string& GetLastError() const { return error_; }

    // Limits of one drawing; a tree beyond them is refused, not cut.
    static constexpr int kMaxNodes = 5000;
    static constexpr int kMaxDepth = 200;
    // Wide trees make wide images: the side may be long, the area is what
    // costs memory (three bytes a pixel, twice while encoding).
    static constexpr int kMaxImageSide = 32767;  // cairo's largest image surface
    static constexpr long long kMaxPixels = 32LL << 20;

  private:
    OmHTMLAnswerTreeExporter() = default;
    std::string encoding_;
    std::string error_;
};
