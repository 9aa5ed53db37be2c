// Images read through FLTK's PNG and JPEG readers, and files they refuse.
#include <gtest/gtest.h>

#include <FL/Fl_Image.H>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/toolkit/fltk.h"
#include "toolkit_xvfb_support.h"

namespace fltk = platform::toolkit::fltk;
namespace fs = std::filesystem;

namespace {

// Writes small images to a temporary folder and checks what fltk::load_image makes of them: an
// image of the right size for good files, a null result for bad ones. The fixture gives each test
// a folder of its own and silences the log hook, then undoes both.
class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/toolkit-images-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fltk::set_log_hook(+[](const char*) {});
  }
  void TearDown() override {
    fltk::set_log_hook(nullptr);
    fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(Images, ReadsPngAndJpeg) {
  // Unequal sides, so that a swapped width and height would show.
  toolkit_xvfb::Image green = toolkit_xvfb::filled(16, 12, {0, 255, 0});
  ASSERT_TRUE(toolkit_xvfb::write_png(path("g.png"), green));
  ASSERT_TRUE(toolkit_xvfb::write_jpeg(path("g.jpg"), green));
  // The reader is chosen by the file's first bytes, not its name.
  fs::copy_file(path("g.png"), path("png-named.jpg"));
  for (const char* name : {"g.png", "g.jpg", "png-named.jpg"}) {
    std::unique_ptr<Fl_Image> image = fltk::load_image(path(name).c_str());
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->w(), 16) << name;
    EXPECT_EQ(image->h(), 12) << name;
  }
}

TEST_F(Images, RefusesBadFiles) {
  toolkit_xvfb::Image green = toolkit_xvfb::filled(64, 64, {0, 255, 0});
  ASSERT_TRUE(toolkit_xvfb::write_png(path("whole.png"), green));
  std::string bytes;
  {
    std::ifstream in(path("whole.png"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Half the bytes still begin with the PNG signature, so the failure comes while decoding. Each
  // temporary stream closes at its semicolon, before anything is loaded.
  std::ofstream(path("cut.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(path("empty.jpg"), std::ios::binary);
  std::ofstream(path("text.png")) << "not an image\n";
  // The bytes that open a JPEG, with nothing after them.
  std::ofstream(path("head.jpg"), std::ios::binary) << "\xff\xd8\xff";
  // libpng itself writes its complaint about the cut file to standard error; the result counts.
  for (const char* name : {"missing.png", "cut.png", "empty.jpg", "text.png", "head.jpg", ""})
    EXPECT_FALSE(fltk::load_image(path(name).c_str())) << name;
  // Null cannot go through path(); the empty name above yields the folder itself.
  EXPECT_FALSE(fltk::load_image(nullptr));
}

}  // namespace
