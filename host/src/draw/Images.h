// Image files and vector surfaces of the drawing layer: the pictures drawn
// through a Painter become PNG (libpng), JPEG (libjpeg-turbo), TIFF (libtiff),
// BMP (gdk-pixbuf), or are drawn straight onto PDF, EPS and SVG surfaces
// (cairo). Every byte goes out through a ByteWriter, so the caller decides
// where files go (the exporter sends them through its safe file writer).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace vxdraw {

// Takes the next bytes of a file; false when they could not be written.
using ByteWriter = std::function<bool(const unsigned char*, std::size_t)>;

// Encoders of an image surface (ARGB32 or RGB24).
// depth: "screen", "true24bit" (RGB), "true32bit" (RGBA), "256grays",
// "blackWhite", "16colors", "256colors" (fixed palettes, nearest colour).
bool writePng(cairo_surface_t* image, const std::string& depth, const ByteWriter& out, std::string& why);
bool writeJpeg(cairo_surface_t* image, bool grayscale, const ByteWriter& out, std::string& why);
bool writeTiff(cairo_surface_t* image, const ByteWriter& out, std::string& why);
bool writeBmp(cairo_surface_t* image, const ByteWriter& out, std::string& why);

// A picture for a document that holds PNG and JPEG pictures only: PNG and
// JPEG bytes are kept as they are (png left empty); every other kind, and a
// picture the decoder had to scale down (past 8192 pixels a side), is drawn
// to PNG in `png`, so that its size in the document is the one measured.
// w and h: the picture's size in pixels as decoded.
bool pngOrJpeg(const std::string& bytes, const std::string& type, std::string& png, double& w, double& h,
               std::string& why);

// Vector surfaces whose bytes go to *out as pages are finished; out must
// outlive the surface. Check cairo_surface_status after cairo_surface_finish.
cairo_surface_t* pdfSurface(ByteWriter* out, double width, double height);
cairo_surface_t* epsSurface(ByteWriter* out, double width, double height);
cairo_surface_t* svgSurface(ByteWriter* out, double width, double height);

}  // namespace vxdraw
