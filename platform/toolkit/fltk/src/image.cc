// Images read from files: PNG through libpng's own reader, JPEG through FLTK's.
//
// FLTK 1.3's PNG reader leaks its table of rows when libpng gives up on a damaged file; libpng's
// simplified reader frees everything on every path and keeps its complaint in the image record.
#include <FL/Fl_Image.H>
#include <FL/Fl_JPEG_Image.H>
#include <png.h>

#include <cstdio>
#include <cstring>

#include "platform/toolkit/fltk.h"

namespace platform::toolkit::fltk {
namespace {

std::unique_ptr<Fl_Image> read_png(const char* path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path)) return nullptr;
  png.format = PNG_FORMAT_RGBA;
  // Bounds the buffer: a header may claim any size.
  if (png.width == 0 || png.height == 0 || png.width > 16384 || png.height > 16384) {
    png_image_free(&png);
    return nullptr;
  }
  std::size_t size = PNG_IMAGE_SIZE(png);
  auto* pixels = new unsigned char[size];
  if (!png_image_finish_read(&png, nullptr, pixels, 0, nullptr)) {
    png_image_free(&png);
    delete[] pixels;
    return nullptr;
  }
  auto image = std::make_unique<Fl_RGB_Image>(pixels, static_cast<int>(png.width),
                                              static_cast<int>(png.height), 4);
  image->alloc_array = 1;  // the image deletes the pixels
  return image;
}

}  // namespace

std::unique_ptr<Fl_Image> load_image(const char* path) {
  if (!path) return nullptr;
  unsigned char head[8] = {};
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  std::unique_ptr<Fl_Image> image;
  if (n == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
    image = read_png(path);
  else if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    image = std::make_unique<Fl_JPEG_Image>(path);
  if (!image || image->fail() || image->w() <= 0 || image->h() <= 0) return nullptr;
  return image;
}

}  // namespace platform::toolkit::fltk
