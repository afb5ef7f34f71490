// Image files through their own libraries, vector surfaces through cairo.
#include "Images.h"

#include "Draw.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vxdraw {
namespace {

// Straight (not premultiplied) RGBA rows of an image surface.
std::vector<unsigned char> rgba(cairo_surface_t* s, int& w, int& h) {
    // Flushing first makes any drawing cairo still holds back reach the pixel memory before it is
    // read.
    cairo_surface_flush(s);
    w = cairo_image_surface_get_width(s);
    h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Only ARGB32 carries alpha; for any other format (RGB24) the top byte is ignored and every
    // pixel is taken as opaque.
    const bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::vector<unsigned char> out(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // Rows of the surface start every stride bytes, which can be more than w*4, while the
        // output rows are packed at exactly w*4 bytes.
        const uint32_t* p = reinterpret_cast<const uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        unsigned char* q = &out[static_cast<std::size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x) {
            const uint32_t v = p[x];
            uint32_t a = alpha ? (v >> 24) : 255, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            // cairo stores colour premultiplied by alpha, so dividing by alpha restores the
            // straight value: a=128 with stored r=64 gives 64*255/128 = 127. Alpha 0 and 255 are
            // left as stored.
            if (a != 0 && a != 255) r = r * 255 / a, g = g * 255 / a, b = b * 255 / a;
            q[4 * x] = static_cast<unsigned char>(r);
            q[4 * x + 1] = static_cast<unsigned char>(g);
            q[4 * x + 2] = static_cast<unsigned char>(b);
            q[4 * x + 3] = static_cast<unsigned char>(a);
        }
    }
    return out;
}

// Composited on white: pictures without transparency show what the page shows.
void flatten(std::vector<unsigned char>& px) {
    // Each colour is blended over white as (c*a + 255*(255-a))/255: a=0 gives 255 (white), and c=0
    // with a=128 gives 127. Alpha then becomes 255.
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        for (int k = 0; k < 3; ++k)
            px[i + k] = static_cast<unsigned char>((px[i + k] * a + 255 * (255 - a)) / 255);
        px[i + 3] = 255;
    }
}

unsigned char gray(const unsigned char* p) {
    // Weighted luminance in integer thousandths; the weights sum to 1000, so white gives exactly
    // 255 and the result always fits a byte.
    return static_cast<unsigned char>((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
}

// The fixed palettes: the 16 colours of the classic display, and a 6x6x6
// colour cube with 40 grays.
std::vector<png_color> palette(int n) {
    std::vector<png_color> pal;
    // Only n == 16 takes the fixed table; any other n builds the 256-entry palette.
    if (n == 16) {
        static const unsigned char k[16][3] = {
            {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
            {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
            {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
        for (const auto& c : k) pal.push_back(png_color{c[0], c[1], c[2]});
        return pal;
    }
    // 6 levels per channel in steps of 51 (0, 51, …, 255) give 216 cube entries.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                pal.push_back(png_color{static_cast<png_byte>(r * 51), static_cast<png_byte>(g * 51),
                                        static_cast<png_byte>(b * 51)});
    for (int i = 0; i < 40; ++i) {
        // 40 grays from 3 up to 3 + 39*252/39 = 255 (i=1 gives 9), making 216 + 40 = 256 entries,
        // so every index fits 8 bits.
        const png_byte v = static_cast<png_byte>(3 + i * 252 / 39);
        pal.push_back(png_color{v, v, v});
    }
    return pal;
}

png_byte nearest(const std::vector<png_color>& pal, const unsigned char* p) {
    // bestD of -1 marks "nothing chosen yet"; the search is linear over the palette with weighted
    // squared distances, and on a tie the earlier entry is kept.
    int best = 0;
    long bestD = -1;
    for (std::size_t i = 0; i < pal.size(); ++i) {
        const long dr = pal[i].red - p[0], dg = pal[i].green - p[1], db = pal[i].blue - p[2];
        const long d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (bestD < 0 || d < bestD) bestD = d, best = static_cast<int>(i);
    }
    return static_cast<png_byte>(best);
}

// Carries the writer and whether every write so far has succeeded.
struct PngOut {
    const ByteWriter* out;
    bool ok = true;
};
void pngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* o = static_cast<PngOut*>(png_get_io_ptr(png));
    // After the first failed write, later bytes are dropped; writePng's row loop also stops once
    // ok turns false.
    if (o->ok) o->ok = (*o->out)(data, n);
}
// libpng takes a flush callback, but bytes go straight to the writer, so there is nothing to
// flush.
void pngFlush(png_structp) {}

cairo_status_t cairoWrite(void* closure, const unsigned char* data, unsigned int n) {
    // A false from the writer becomes CAIRO_STATUS_WRITE_ERROR, which cairo then keeps in the
    // surface's status.
    return (*static_cast<ByteWriter*>(closure))(data, n) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

// Any depth name not matched below, "screen" and "true24bit" among them, is written as 8-bit RGB
// from the pixels flattened on white.
bool writePng(cairo_surface_t* image, const std::string& depth, const ByteWriter& out, std::string& why) {
    int w = 0, h = 0;
    std::vector<unsigned char> px = rgba(image, w, h);
    const bool keepAlpha = depth == "true32bit";
    if (!keepAlpha) flatten(px);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        why = "the PNG writer cannot start";
        return false;
    }
    // These are built before setjmp, so a longjmp back from libpng skips no constructed object's
    // destructor.
    PngOut sink{&out};
    std::vector<png_color> pal;
    std::vector<unsigned char> row;
    // libpng reports errors by jumping back here; both structs are freed and the failure is
    // returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        why = "the PNG writer failed";
        return false;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    int type = PNG_COLOR_TYPE_RGB, bits = 8;
    std::size_t bytesPerPixel = 3;
    if (keepAlpha) {
        type = PNG_COLOR_TYPE_RGBA, bytesPerPixel = 4;
    } else if (depth == "256grays") {
        type = PNG_COLOR_TYPE_GRAY, bytesPerPixel = 1;
    } else if (depth == "blackWhite") {
        // bytesPerPixel 0 marks packed rows, which the bits tests in the row loop handle.
        type = PNG_COLOR_TYPE_GRAY, bits = 1, bytesPerPixel = 0;
    } else if (depth == "16colors" || depth == "256colors") {
        type = PNG_COLOR_TYPE_PALETTE;
        pal = palette(depth == "16colors" ? 16 : 256);
        // 16 palette indexes fit in 4 bits; 256 need 8.
        bits = depth == "16colors" ? 4 : 8;
        bytesPerPixel = 0;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bits, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    png_write_info(png, info);
    // Sized for the widest case (4 bytes a pixel) and zeroed per row, because 1- and 4-bit pixels
    // are OR-ed into it.
    row.assign(static_cast<std::size_t>(w) * 4 + 1, 0);
    for (int y = 0; y < h && sink.ok; ++y) {
        const unsigned char* p = &px[static_cast<std::size_t>(y) * w * 4];
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x, p += 4) {
            if (bytesPerPixel == 4) {
                std::memcpy(&row[4 * static_cast<std::size_t>(x)], p, 4);
            } else if (bytesPerPixel == 3) {
                std::memcpy(&row[3 * static_cast<std::size_t>(x)], p, 3);
            } else if (bytesPerPixel == 1) {
                row[static_cast<std::size_t>(x)] = gray(p);
            } else if (bits == 1) {
                // A pixel is white when its gray is 128 or more, and the leftmost pixel takes the
                // high bit: x=9 sets bit 0x40 of byte 1.
                if (gray(p) >= 128)
                    row[static_cast<std::size_t>(x) / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            } else if (bits == 4) {
                // Two indexes share a byte, with even x in the high nibble: index 5 at x=0 then
                // index 3 at x=1 gives 0x53.
                row[static_cast<std::size_t>(x) / 2] |=
                    static_cast<unsigned char>(nearest(pal, p) << (x % 2 ? 0 : 4));
            } else {
                row[static_cast<std::size_t>(x)] = nearest(pal, p);
            }
        }
        png_write_row(png, row.data());
    }
    // The file is ended only when every byte went out; after a failed write the structs are just
    // freed.
    if (sink.ok) png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (!sink.ok) why = "the PNG file could not be written";
    return sink.ok;
}

namespace {
// mgr comes first so the jpeg_error_mgr pointer libjpeg holds can be cast back to the whole
// JpegErr.
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
// Replaces libjpeg's default exit: the message is kept in the struct, and control jumps back to
// writeJpeg's setjmp.
void jpegFail(j_common_ptr c) {
    JpegErr* e = reinterpret_cast<JpegErr*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}
}  // namespace

bool writeJpeg(cairo_surface_t* image, bool grayscale, const ByteWriter& out, std::string& why) {
    int w = 0, h = 0;
    std::vector<unsigned char> px = rgba(image, w, h);
    flatten(px);
    jpeg_compress_struct c;
    JpegErr err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    // mem starts null so the error path can free it even when no buffer was made.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(mem);
        why = std::string("the JPEG writer failed: ") + err.message;
        return false;
    }
    jpeg_create_compress(&c);
    // The whole file collects in a libjpeg-allocated buffer; bytes reach out only after
    // compression has finished, so a failed compression sends nothing.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = grayscale ? 1 : 3;
    // The colour space is set before jpeg_set_defaults, which chooses its defaults from it.
    c.in_color_space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < h; ++y) {
        const unsigned char* p = &px[static_cast<std::size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x, p += 4) {
            if (grayscale)
                row[static_cast<std::size_t>(x)] = gray(p);
            else
                std::memcpy(&row[3 * static_cast<std::size_t>(x)], p, 3);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The writer gets the complete file in one call.
    const bool ok = out(mem, size);
    std::free(mem);
    if (!ok) why = "the JPEG file could not be written";
    return ok;
}

namespace {
// libtiff writes through seekable I/O: the file is built in memory (pictures
// are small next to the output) and then handed on.
struct TiffMem {
    // The file grows in memory; pos is where the next write lands.
    std::vector<unsigned char> bytes;
    toff_t pos = 0;
};
// In "w" mode nothing needs reading back, so zero bytes are returned.
tsize_t tiffRead(thandle_t, tdata_t, tsize_t) {
    return 0;
}
tsize_t tiffWrite(thandle_t h, tdata_t data, tsize_t n) {
    auto* m = static_cast<TiffMem*>(h);
    // A write past the end grows the buffer; resize zero-fills any gap a seek left.
    if (m->pos + static_cast<toff_t>(n) > m->bytes.size()) m->bytes.resize(m->pos + static_cast<toff_t>(n));
    std::memcpy(&m->bytes[m->pos], data, static_cast<std::size_t>(n));
    m->pos += static_cast<toff_t>(n);
    return n;
}
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMem*>(h);
    if (whence == SEEK_SET)
        m->pos = off;
    else if (whence == SEEK_CUR)
        m->pos += off;
    else
        m->pos = m->bytes.size() + off;
    return m->pos;
}
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t h) {
    return static_cast<TiffMem*>(h)->bytes.size();
}
// Returning 0 refuses mapping, so libtiff keeps to the read, write and seek callbacks.
int tiffMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, tdata_t, toff_t) {}
}  // namespace

bool writeTiff(cairo_surface_t* image, const ByteWriter& out, std::string& why) {
    int w = 0, h = 0;
    std::vector<unsigned char> px = rgba(image, w, h);
    flatten(px);
    TiffMem mem;
    TIFF* t = TIFFClientOpen("image", "w", &mem, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                             tiffUnmap);
    if (!t) {
        why = "the TIFF writer cannot start";
        return false;
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    // Passing 0 lets libtiff choose its default rows per strip for this width.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        const unsigned char* p = &px[static_cast<std::size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x) std::memcpy(&row[3 * static_cast<std::size_t>(x)], p + 4 * x, 3);
        // TIFFWriteScanline returns -1 on failure, which ends the loop.
        ok = TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    // TIFFClose is called before the bytes are handed on, and on the failure path too.
    TIFFClose(t);
    if (!ok) {
        why = "the TIFF writer failed";
        return false;
    }
    if (!out(mem.bytes.data(), mem.bytes.size())) {
        why = "the TIFF file could not be written";
        return false;
    }
    return true;
}

bool writeBmp(cairo_surface_t* image, const ByteWriter& out, std::string& why) {
    int w = 0, h = 0;
    std::vector<unsigned char> px = rgba(image, w, h);
    flatten(px);
    // FALSE asks for no alpha channel: three 8-bit samples a pixel, matching the flattened pixels.
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    if (!pb) {
        why = "not enough memory for the BMP picture";
        return false;
    }
    // Pixbuf rows can be padded, so each destination row starts at rowstride.
    const int stride = gdk_pixbuf_get_rowstride(pb);
    guchar* dst = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(dst + static_cast<std::size_t>(y) * stride + 3 * x,
                        &px[(static_cast<std::size_t>(y) * w + x) * 4], 3);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* err = nullptr;
    // gdk-pixbuf's bmp saver returns a buffer the caller frees with g_free, and on failure may
    // fill err.
    const bool saved = gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "bmp", &err, nullptr);
    g_object_unref(pb);
    if (!saved) {
        why = std::string("the BMP writer failed: ") + (err ? err->message : "unknown fault");
        if (err) g_error_free(err);
        return false;
    }
    const bool ok = out(reinterpret_cast<const unsigned char*>(buffer), size);
    g_free(buffer);
    if (!ok) why = "the BMP file could not be written";
    return ok;
}

cairo_surface_t* pdfSurface(ByteWriter* out, double width, double height) {
    // out is the closure cairo hands to cairoWrite each time it emits bytes.
    return cairo_pdf_surface_create_for_stream(cairoWrite, out, width, height);
}

cairo_surface_t* epsSurface(ByteWriter* out, double width, double height) {
    cairo_surface_t* s = cairo_ps_surface_create_for_stream(cairoWrite, out, width, height);
    // The EPS flag is set at once, before the caller can draw anything on the surface.
    cairo_ps_surface_set_eps(s, TRUE);
    return s;
}

cairo_surface_t* svgSurface(ByteWriter* out, double width, double height) {
    return cairo_svg_surface_create_for_stream(cairoWrite, out, width, height);
}

bool pngOrJpeg(const std::string& bytes, const std::string& type, std::string& png, double& w, double& h,
               std::string& why) {
    // Cleared so that a picture kept as it is leaves png empty.
    png.clear();
    // The decoded surface is owned here and destroyed below on every path after a successful
    // decode.
    cairo_surface_t* s = decodeImage(bytes, type, why);
    if (!s) return false;
    w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // The choice rests on the bytes, not on type: the PNG signature or JPEG start marker, and a
    // decoded size under 8192 on the longer side. An 8192x100 PNG is therefore re-encoded.
    const bool asIs =
        (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 || bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) &&
        std::max(w, h) < 8192;
    // Anything else becomes a 32-bit RGBA PNG appended to png; the lambda never fails, so only
    // libpng errors make this false.
    bool ok = asIs || writePng(
                          s, "true32bit",
                          [&png](const unsigned char* p, std::size_t n) {
                              png.append(reinterpret_cast<const char*>(p), n);
                              return true;
                          },
                          why);
    // w and h were read before this, so the surface can go whether or not the bytes were kept.
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace vxdraw
