// Window tests of the support library on a private X server: a message dialog as the X server
// shows it, answered by a real click, and the desktop's file chooser of the file selection with
// the model's timers running under it, cancelled by a real key.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "platform/toolkit/fltk.h"
#include "support_env.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/texts.h"
#include "toolkit_test_support.h"
#include "toolkit_xvfb_support.h"

namespace fltk = platform::toolkit::fltk;
using toolkit_xvfb::on_screen;
using toolkit_xvfb::Rgb;

namespace {

// Deletes the library's message forms and waits until the model has nothing left to run (the
// window mapper's last tick).
void drop_forms() {
  std::vector<WSCbase*> kept;
  for (WSCbase* top : WSGIappObjectList()->getTopLevel()) {
    const std::string name = top->getInstanceName();
    if (name.rfind("msgdlg", 0) == 0) kept.push_back(top);
  }
  for (WSCbase* top : kept) WSGFdestroyWindow(top);
  EXPECT_TRUE(toolkit_xvfb::wait_until([] { return toolkit_test::model_leftovers().work == 0; }));
}

const char kCancelLabel[] = "\x8E\xE6\x8F\xC1";  // 取消

TEST(XvfbSupport, MessageBoxFitsItsTextAndTakesAClick) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  bool checked = false;
  WSCbaseDialog::setOnModal([&](WSCbaseDialog* d) {
    ASSERT_TRUE(toolkit_xvfb::wait_until([&] { return d->getNativeId() != 0; }));
    Fl_Window* peer = fltk::window_peer(d);
    ASSERT_NE(peer, nullptr);
    toolkit_xvfb::flush();
    const WSCrect model = d->getAbsoluteRect();
    EXPECT_TRUE(toolkit_xvfb::stands_at(peer, model.x, model.y, model.width, model.height));
    const toolkit_xvfb::Image shot = toolkit_xvfb::read_window(peer);
    toolkit_xvfb::save_shot(shot, "MessageBoxFitsItsTextAndTakesAClick");

    // Each line as drawn (real metrics), from the label's text margin, fits inside the window
    // with a margin as wide again; the lines stand above the buttons.
    WSCbase* label = d->getChildInstance("msgdlg2_text");
    ASSERT_NE(label, nullptr);
    const WSDfont& font = *WSGIappFontSet()->getFont(label->getPropertyV("font").getShort());
    const WSCrect text = label->getAbsoluteRect();
    const int left = text.x - model.x + 2;
    for (const char* line : {"a", "bb", "ccc"}) {
      const fltk::Extent e = fltk::measure(line, font);
      EXPECT_LE(left + e.w + 2, model.width) << line;
    }
    EXPECT_LE(text.y - model.y + 3 * fltk::measure("a", font).h,
              model.height - WSCbaseDialog::kCmdHeight);
    // The text drawn on the label stands in three lines, one below the other, within the width
    // measured: its pixels unlike the label's background span more than two line heights.
    const Rgb back{0xff, 0xf4, 0xe4};
    const int line_h = fltk::measure("a", font).h;
    int first_row = -1, last_row = -1, right = -1;
    for (int y = text.y - model.y + 2; y < text.y - model.y + text.height - 2; ++y)
      for (int x = text.x - model.x + 2; x < text.x - model.x + text.width - 2; ++x) {
        if (shot.at(x, y) == back) continue;
        if (first_row < 0) first_row = y;
        last_row = y;
        right = std::max(right, x);
      }
    ASSERT_GE(first_row, 0) << "no text drawn";
    EXPECT_GT(last_row - first_row, 2 * line_h);
    EXPECT_LE(last_row - first_row, 3 * line_h);
    EXPECT_LT(right, left + fltk::measure("ccc", font).w + 2);

    // Both buttons lie inside the window and show their kanji labels in a face that has them:
    // the two labels' cells differ (boxes for missing glyphs would not).
    WSCbase* form = d->getCmdFormObject();
    std::vector<WSCrect> inside;
    for (const char* name : {"bd-ok-btn", "bd-end-btn"}) {
      WSCbase* button = form->getChildInstance(name);
      ASSERT_TRUE(button && button->getVisible()) << name;
      const WSCrect b = button->getAbsoluteRect();
      EXPECT_GE(b.x, model.x) << name;
      EXPECT_GE(b.y, model.y) << name;
      EXPECT_LE(b.x + b.width, model.x + model.width) << name;
      EXPECT_LE(b.y + b.height, model.y + model.height) << name;
      inside.push_back({static_cast<short>(b.x - model.x + 4), static_cast<short>(b.y - model.y + 4),
                        static_cast<short>(b.width - 8), static_cast<short>(b.height - 8)});
      const WSCrect& r = inside.back();
      EXPECT_GE(shot.count_unlike(shot.at(r.x, r.y), r.x, r.y, r.width, r.height), 10) << name;
    }
    EXPECT_FALSE(shot.same(inside[0].x, inside[0].y, inside[1].x, inside[1].y, inside[0].width,
                           inside[0].height));
    EXPECT_TRUE(toolkit_xvfb::face_covers(fltk::family_of(fltk::face_of(font)),
                                          {0x4E86, 0x89E3, 0x53D6, 0x6D88}));

    WSCbase* second = form->getChildInstance("bd-end-btn");
    const WSCrect b = second->getAbsoluteRect();
    auto [x, y] = on_screen(second, b.width / 2, b.height / 2);
    ASSERT_TRUE(toolkit_xvfb::click(x, y));
    checked = true;
    // Should the click not reach the dialog, it is ended with a status no button gives.
    if (!toolkit_xvfb::wait_until([&] { return !d->getVisible(); })) {
      d->setStatus(9);
      d->setVisible(false);
    }
  });
  const int status = messagebox_OkCancel("T", "a\nbb\nccc", telmar::texts::understood, kCancelLabel);
  WSCbaseDialog::setOnModal({});
  EXPECT_TRUE(checked);
  EXPECT_EQ(status, 0);
  drop_forms();
}

// The file chooser of the file selection: a repeating 100 ms timer of the model keeps ticking
// while it is up (however slowly a loaded machine runs it: ten ticks after the chooser showed,
// within a generous 30 s, never more than its interval allows); then Escape typed over it
// cancels it. A timer that stopped, or Escape that did not reach the chooser, is caught by an
// FLTK timeout of the chooser's own loop, which hides it so that the test ends.
struct ChooserWatch {
  using Clock = std::chrono::steady_clock;
  static constexpr int kTicksWanted = 10;
  int ticks = 0;
  Fl_Window* chooser = nullptr;
  Clock::time_point up_at, last_at;
  int ticks_at_up = 0;
  int ticks_while_up = 0;
  bool escaped = false;
  bool forced = false;
  std::string title;
  bool blocker_unmapped = false;
} watch;

// The deadline: the chooser still up then is hidden.
void give_up(void*) {
  Fl_Window* shown = Fl::first_window();
  if (!watch.chooser || shown != watch.chooser) return;
  watch.forced = true;
  watch.chooser->hide();
}

void tick(WSCbase*) {
  ++watch.ticks;
  Fl_Window* shown = Fl::first_window();
  if (!watch.chooser) {
    if (!shown) return;
    watch.chooser = shown;
    watch.up_at = ChooserWatch::Clock::now();
    watch.ticks_at_up = watch.ticks;
    watch.title = shown->label() ? shown->label() : "";
    // The empty modal dialog that holds the model's input has no window on the screen.
    WSCbase* blocker = WSGIappDev()->getModalClient();
    Fl_Window* peer = blocker ? fltk::window_peer(blocker) : nullptr;
    watch.blocker_unmapped = blocker && std::string(blocker->getInstanceName()) == "tmpdlg" &&
                             (!peer || !peer->shown());
    Fl::add_timeout(30.0, give_up);
    return;
  }
  if (watch.escaped || watch.ticks - watch.ticks_at_up < ChooserWatch::kTicksWanted) return;
  watch.last_at = ChooserWatch::Clock::now();
  watch.ticks_while_up = watch.ticks - watch.ticks_at_up;
  Fl_Window* c = watch.chooser;
  toolkit_xvfb::save_shot(toolkit_xvfb::read_root(c->x(), c->y(), c->w(), c->h()),
                          "FileChooserKeepsTimersAndEscapeCancels");
  toolkit_xvfb::xdotool({"mousemove", "--sync", std::to_string(c->x() + 20),
                         std::to_string(c->y() + 20), "key", "Escape"});
  watch.escaped = true;
}

TEST(XvfbSupport, FileChooserKeepsTimersAndEscapeCancels) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  TempFolder folder;
  ScopedEnv data_home("XDG_DATA_HOME", folder.path().c_str());
  reset_fileselect();
  watch = ChooserWatch{};
  auto* timer = new WSCvtimer(nullptr, "timer");
  auto* procedure = new WSCprocedure("tick", WSEV_ACTIVATE);
  procedure->setFunction(tick, "tick");
  timer->addProcedure(procedure);
  timer->setPropertyV("interval", 100);
  timer->setPropertyV("cont", true);
  timer->setPropertyV("running", true);

  std::string path = "unchanged";
  const bool chosen = fileselect_openfile("telmar", nullptr, "Save settings", "conf", path);
  WSGFdestroyWindow(timer);
  reset_fileselect();
  EXPECT_FALSE(chosen);
  EXPECT_EQ(path, "unchanged");
  ASSERT_NE(watch.chooser, nullptr);
  EXPECT_EQ(watch.title, "Save settings");
  EXPECT_TRUE(watch.blocker_unmapped);
  Fl::remove_timeout(give_up);
  EXPECT_TRUE(watch.escaped) << "the timer ticked " << watch.ticks - watch.ticks_at_up
                             << " times while the chooser was up";
  EXPECT_FALSE(watch.forced);
  // A timer due several times in one step ticks once: never more ticks than intervals passed.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(watch.last_at - watch.up_at);
  EXPECT_LE(watch.ticks_while_up, ms.count() / 100 + 1) << ms.count() << " ms";
  EXPECT_EQ(WSGIappDev()->getModalClient(), nullptr);
}

// The library's window controls reach the window manager: each call, made before the window has
// its X window (the call tries again until it has), takes its controls out of the Motif hints
// that the X window carries.
TEST(XvfbSupport, WindowControlsReachTheMotifHints) {
  TOOLKIT_XVFB_ONLY();
  toolkit_xvfb::open_display();
  using H = toolkit_xvfb::WmHints;
  const struct {
    const char* what;
    void (*call)(WSCbase*);
    long gone, kept;
  } rows[] = {
      {"minimize", invalidate_system_minimize_button, H::minimize, H::close},
      {"minmax", invalidate_system_minmax_button, H::minimize | H::maximize, H::close},
      {"close", invalidate_system_close_button, H::close, H::minimize},
  };
  for (const auto& row : rows) {
    auto* window = new WSCmainWindow(nullptr, "w");
    window->setPropertyV("x", 50);
    window->setPropertyV("y", 50);
    window->setPropertyV("width", 200);
    window->setPropertyV("height", 100);
    window->setVisible(true);
    row.call(window);
    H hints;
    EXPECT_TRUE(toolkit_xvfb::wait_until([&] {
      Fl_Window* peer = fltk::window_peer(window);
      if (!peer || !peer->shown()) return false;
      hints = toolkit_xvfb::wm_hints(peer);
      return (hints.functions & row.gone) == 0;
    })) << row.what << ": functions " << hints.functions;
    EXPECT_EQ(hints.functions & row.kept, row.kept) << row.what;
    if (row.gone & H::minimize) {
      EXPECT_EQ(hints.decorations & H::minimize_box, 0) << row.what;
    }
    WSGFdestroyWindow(window);
    EXPECT_TRUE(
        toolkit_xvfb::wait_until([] { return toolkit_test::model_leftovers().work == 0; }));
  }
}

}  // namespace
