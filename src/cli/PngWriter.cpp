#include "cli/PngWriter.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quorvel::cli {

namespace {

struct Sink {
    std::vector<uint8_t>* bytes;
    bool outOfMemory = false;
};

void append(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    try {
        sink->bytes->insert(sink->bytes->end(), data, data + size);
    } catch (...) {
        sink->outOfMemory = true;
    }
    // Outside the handler: png_error leaves by longjmp.
    if (sink->outOfMemory) png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

// libpng's own handlers print to stderr; a failure is reported by the caller instead.
[[noreturn]] void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

// Runs libpng over rows into sink. libpng reports an error by a longjmp back to the setjmp here, past
// every frame in between, so nothing from here down owns an object with a destructor.
bool encodeRows(Sink* sink, int width, int height, png_bytepp rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignoreWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, append, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Every row unfiltered (filter type 0), as these files have always been written: the simplest
    // readers of them undo no filter.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgba) {
    if (width < 1 || height < 1) return {};
    const size_t stride = size_t(width) * 4;
    if (rgba.size() < stride * size_t(height)) return {};

    // libpng only reads the rows.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(rgba.data() + y * stride);
    std::vector<uint8_t> png;
    png.reserve(stride * size_t(height) / 2 + 1024);
    Sink sink{&png};
    if (!encodeRows(&sink, width, height, rows.data())) return {};
    return png;
}

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string* error) {
    const auto png = encodePng(width, height, rgba);
    if (png.empty()) {
        if (error) *error = "cannot encode the image";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    if (out) out.close();
    if (!out) {
        if (error) *error = std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

} // namespace quorvel::cli
