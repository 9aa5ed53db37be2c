// Window tests of the drawing backend on a private X server: text in the mapped faces, images,
// the model's timers in FLTK's loop, and the file chooser with the loop running.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Widget.H>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/toolkit/color.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/services.h"
#include "platform/toolkit/timer.h"
#include "toolkit_xvfb_support.h"

namespace fltk = platform::toolkit::fltk;
namespace tk = platform::toolkit;
namespace fs = std::filesystem;
using toolkit_xvfb::Rgb;

namespace {

// A widget that draws through the backend's primitives.
class Canvas : public Fl_Widget {
 public:
  Canvas(int x, int y, int w, int h, std::function<void()> paint)
      : Fl_Widget(x, y, w, h), paint_(std::move(paint)) {}
  void draw() override { paint_(); }

 private:
  std::function<void()> paint_;
};

short color(const char* name) { return WSGIappColorSet()->getColorNo(name); }

TEST(XvfbBackend, TextInFacesWithKana) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  const std::string kana = "\x82\xa0\x82\xa2";  // あい in Shift_JIS
  WSDfont font(16, 400, "MS UI Gothic");
  Fl_Double_Window window(100, 100, 400, 300);
  Canvas canvas(0, 0, 400, 300, [&] {
    fltk::fill(color("#000040"), 0, 0, 400, 300);
    fltk::draw_text("abc", font, color("white"), 20, 20, 120, 24);
    fltk::draw_text(kana, font, color("white"), 20, 60, 120, 24);
  });
  window.end();
  window.show();
  toolkit_xvfb::Geometry g = toolkit_xvfb::geometry(&window);
  EXPECT_TRUE(g.viewable);
  EXPECT_EQ(g.x, 100);
  EXPECT_EQ(g.y, 100);
  EXPECT_EQ(g.w, 400);
  EXPECT_EQ(g.h, 300);

  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(&window);
  toolkit_xvfb::save_shot(shot, "TextInFacesWithKana");
  const Rgb back{0, 0, 0x40};
  EXPECT_EQ(shot.at(3, 3), back) << toolkit_xvfb::to_string(shot.at(3, 3));
  EXPECT_GE(shot.count_unlike(back, 20, 20, 120, 24), 10);
  EXPECT_GE(shot.count_unlike(back, 20, 60, 120, 24), 10);

  // Boxes for missing glyphs would pass the counts: the face drawn must hold both characters,
  // and their cells must differ.
  const char* family = fltk::family_of(fltk::face_of(font));
  EXPECT_TRUE(toolkit_xvfb::face_covers(family, {0x3042, 0x3044})) << family;
  int first = fltk::measure("\x82\xa0", font).w;
  ASSERT_GT(first, 4);
  EXPECT_GT(shot.count_unlike(back, 20, 60, first, 24), 10);
  EXPECT_FALSE(shot.same(20, 60, 20 + first, 60, first, 24));
  EXPECT_EQ(fltk::measure(kana, font).w, fltk::measure("\x82\xa0", font).w +
                                             fltk::measure("\x82\xa2", font).w);
  window.hide();
}

TEST(XvfbBackend, PngAndJpegImages) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  char pattern[] = "/tmp/toolkit-xvfb-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path dir = pattern;
  toolkit_xvfb::Image green = toolkit_xvfb::filled(16, 16, {0, 255, 0});
  ASSERT_TRUE(toolkit_xvfb::write_png((dir / "g.png").string(), green));
  ASSERT_TRUE(toolkit_xvfb::write_jpeg((dir / "g.jpg").string(), green));
  std::unique_ptr<Fl_Image> png = fltk::load_image((dir / "g.png").c_str());
  std::unique_ptr<Fl_Image> jpeg = fltk::load_image((dir / "g.jpg").c_str());
  fs::remove_all(dir);
  ASSERT_TRUE(png);
  ASSERT_TRUE(jpeg);

  Fl_Double_Window window(50, 50, 120, 60);
  Canvas canvas(0, 0, 120, 60, [&] {
    fltk::fill(color("black"), 0, 0, 120, 60);
    png->draw(10, 10);
    jpeg->draw(50, 10);
  });
  window.end();
  window.show();
  toolkit_xvfb::Image shot = toolkit_xvfb::read_window(&window);
  toolkit_xvfb::save_shot(shot, "PngAndJpegImages");
  EXPECT_EQ(shot.at(13, 13), (Rgb{0, 255, 0})) << toolkit_xvfb::to_string(shot.at(13, 13));
  EXPECT_TRUE(toolkit_xvfb::near(shot.at(53, 13), {0, 255, 0}, 8))
      << toolkit_xvfb::to_string(shot.at(53, 13));
  EXPECT_EQ(shot.at(5, 5), (Rgb{0, 0, 0}));
  window.hide();
}

int ticks = 0;
void count_tick(WSCbase*) { ++ticks; }

WSCvtimer* start_timer(long interval, WSCprocedureFunction function) {
  auto* timer = new WSCvtimer(nullptr, "timer");
  auto* procedure = new WSCprocedure("tick", WSEV_ACTIVATE);
  procedure->setFunction(function, "tick");
  timer->addProcedure(procedure);
  timer->setPropertyV("interval", interval);
  timer->setPropertyV("cont", true);
  timer->setPropertyV("running", true);
  return timer;
}

TEST(XvfbBackend, TimerRateInTheRealLoop) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  ticks = 0;
  WSCvtimer* timer = start_timer(1, count_tick);
  // A repeating timer of 1 ms steps at most every 10 ms: no more than 100 ticks in a second.
  toolkit_xvfb::wait_until([] { return false; }, std::chrono::milliseconds(1000));
  WSGFdestroyWindow(timer);
  EXPECT_LE(ticks, 100);
  EXPECT_GE(ticks, 20);
}

// The chooser is dismissed by Escape typed over it once the model's timer has ticked 3 times.
Fl_Window* chooser = nullptr;
void tick_then_escape(WSCbase*) {
  if (++ticks != 3) return;
  chooser = Fl::first_window();
  if (!chooser) return;
  toolkit_xvfb::save_shot(toolkit_xvfb::read_root(chooser->x(), chooser->y(), chooser->w(),
                                                  chooser->h()),
                          "FileChooserKeepsTimersRunning");
  toolkit_xvfb::xdotool({"mousemove", "--sync", std::to_string(chooser->x() + 20),
                         std::to_string(chooser->y() + 20), "key", "Escape"});
}

TEST(XvfbBackend, FileChooserKeepsTimersRunning) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  ticks = 0;
  chooser = nullptr;
  WSCvtimer* timer = start_timer(50, tick_then_escape);
  tk::FileRequest request;
  request.title = "\x83\x74\x83\x40\x83\x43\x83\x8b";  // ファイル
  request.folder = "/tmp";
  request.pattern = "*.csv";
  std::optional<std::string> chosen = tk::choose_file(request);
  WSGFdestroyWindow(timer);
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(chooser != nullptr);
  EXPECT_EQ(chosen, std::nullopt);
}

}  // namespace
