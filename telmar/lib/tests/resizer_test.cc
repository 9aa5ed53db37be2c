#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.h"
#include "platform/toolkit/backend.h"
#include "telmar/KAV-objmap.h"
#include "telmar/KAV-resizer.h"
#include "toolkit_test_support.h"

namespace {

using toolkit_test::clock;

void place(WSCbase* w, int x, int y, int width, int height) {
  w->setPropertyV("x", x);
  w->setPropertyV("y", y);
  w->setPropertyV("width", width);
  w->setPropertyV("height", height);
}

struct Rect {
  int x, y, w, h;
  bool operator==(const Rect&) const = default;
};
Rect rect(WSCbase* w) {
  return {w->getPropertyV("x").getInt(), w->getPropertyV("y").getInt(),
          w->getPropertyV("width").getInt(), w->getPropertyV("height").getInt()};
}
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

// A 400 x 300 window prepared by resizer; resize() sets a new size and lets the list redraw run.
struct Form {
  WSCwindow window{nullptr, "form"};
  std::string trace;
  explicit Form(void (*build)(WSCwindow&) = nullptr) {
    place(&window, 0, 0, 400, 300);
    if (build) build(window);
    testing::internal::CaptureStdout();
    resizer(&window);
    resize(400, 300);  // the first event after preparation is consumed
    trace = testing::internal::GetCapturedStdout();
  }
  void resize(int w, int h) {
    window.setPropertyV("width", w);
    window.setPropertyV("height", h);
    window.execProcedure(WSEV_RESIZE);
    clock().advance(100);
    toolkit_test::run_until_idle();
  }
  std::string resize_traced(int w, int h) {
    testing::internal::CaptureStdout();
    resize(w, h);
    return testing::internal::GetCapturedStdout();
  }
  template <class T>
  T* add(WSCbase* parent, const char* name, int x, int y, int w, int h) {
    auto* o = new T(parent, name);
    place(o, x, y, w, h);
    return o;
  }
};

TEST(Resizer, FirstEventChangesNothingThenWidgetsFollowTheirRatios) {
  Form f;
  // A widget added after preparation is recorded by a resizer on it.
  auto* plain = f.add<WSCvbtn>(&f.window, "plain", 40, 30, 100, 20);
  EXPECT_EQ(f.trace, "resizer init form\nfirstcall!\n");
  resizer(plain);
  // Width and height change one after the other: two layouts.
  EXPECT_EQ(f.resize_traced(800, 600), "800 , 300\n800 , 600\n");
  EXPECT_EQ(rect(plain), (Rect{80, 60, 200, 40}));
  EXPECT_EQ(cursize["form"].w, 800);
  EXPECT_EQ(cursize["form"].h, 600);
  EXPECT_EQ(f.resize_traced(800, 600), "");  // same size: no work
}

TEST(Resizer, AttributesExemptWidgets) {
  struct Case {
    void (*attr)(WSCbase*);
    Rect start, want;
  } cases[] = {
      {nullptr, {40, 30, 100, 20}, {80, 60, 200, 40}},
      {resizer_keep_size, {40, 30, 100, 20}, {40, 30, 100, 20}},
      {resizer_keep_width, {40, 30, 100, 20}, {40, 60, 100, 40}},
      {resizer_keep_height, {40, 30, 100, 20}, {80, 30, 200, 20}},
      {resizer_keep_lefttop, {10, 15, 50, 20}, {10, 15, 110, 55}},  // x 20 width 100 → x 10, 110
      {resizer_do_not_operate, {40, 30, 100, 20}, {40, 30, 100, 20}},
  };
  for (const Case& c : cases) {
    Form f;
    auto* w = f.add<WSCform>(&f.window, "w", c.start.x, c.start.y, c.start.w, c.start.h);
    auto* inner = f.add<WSCvbtn>(w, "inner", 10, 5, 20, 10);
    if (c.attr) c.attr(w);
    testing::internal::CaptureStdout();
    resizer(w);
    testing::internal::GetCapturedStdout();
    f.resize(800, 600);
    EXPECT_EQ(rect(w), c.want);
    if (c.attr == resizer_do_not_operate) {
      EXPECT_EQ(rect(inner), (Rect{10, 5, 20, 10}));
    }
  }
}

TEST(Resizer, SizesAtLeastOneSubWindowsStayAnchoredSidesKept) {
  Form f([](WSCwindow& window) {
    place(new WSCvbtn(&window, "tiny"), 0, 0, 1, 1);
    place(new WSCvbtn(&window, "anchored"), 40, 30, 100, 20);
    place(new WSCwindow(&window, "sub"), 40, 30, 100, 20);
  });
  auto* tiny = f.window.getChildren()[0];
  auto* anchored = f.window.getChildren()[1];
  auto* sub = f.window.getChildren()[2];
  anchored->setPropertyV("anchorRightFlag", true);
  f.resize(100, 100);
  EXPECT_EQ(rect(tiny), (Rect{0, 0, 1, 1}));  // 0.25 x 0.33 rounds to 0: set as 1
  EXPECT_EQ(rect(anchored).w, 100);           // its width kept, its x still follows
  EXPECT_EQ(rect(anchored).x, 10);
  EXPECT_EQ(rect(sub), (Rect{40, 30, 100, 20}));
  EXPECT_EQ(sub->getVariantData("RZ_rx").getDouble(), 0.0);  // never recorded
}

// An index form with one page, its tabs along the top or down the left side.
template <long Orientation>
void index_form(WSCwindow& window) {
  auto* index = new WSCindexForm(&window, "index");
  index->setPropertyV("orientation", Orientation);
  place(index, 0, 0, 200, 100);
  if (Orientation == 0)
    place(new WSCform(index, "page"), 10, 24, 180, 76);
  else
    place(new WSCform(index, "page"), 40, 10, 160, 80);
}

TEST(Resizer, IndexFormPagesKeepTheirOffsetAndFillTheForm) {
  struct Case {
    void (*build)(WSCwindow&);
    Rect want;
  } cases[] = {
      {index_form<0>, {20, 24, 360, 176}},  // y kept, height the rest; x and width follow
      {index_form<1>, {40, 20, 360, 160}},  // x kept, width the rest; y and height follow
  };
  for (const Case& c : cases) {
    Form f(c.build);
    WSCbase* index = f.window.getChildren()[0];
    WSCbase* page = index->getChildren()[0];
    f.resize(800, 600);
    EXPECT_EQ(rect(index), (Rect{0, 0, 400, 200}));
    EXPECT_EQ(rect(page), c.want);
  }
}

TEST(Resizer, GridLinesFollowTheGridSize) {
  Form f([](WSCwindow& window) {
    auto* grid = new WSCgrid(&window, "grid");
    place(grid, 0, 0, 400, 150);
    grid->setPropertyV("lineX", "100,200");
    grid->setPropertyV("lineY", "75");
  });
  auto* grid = f.window.getChildren()[0];
  EXPECT_EQ(grid->getVariantData("RZ_ratioX").getString(), "0.2500,0.5000");
  f.resize(600, 300);
  EXPECT_EQ(grid->getPropertyV("lineX").getString(), "150,300");
  EXPECT_EQ(grid->getPropertyV("lineY").getString(), "75");  // the height did not change
  struct Case {
    std::string got, want;
  } cases[] = {
      {make_fixed_line("0.0999", 1000), "99"},  // 99.9 truncates
      {make_fixed_line("0.5,,0.25,", 100), "50,0,25"},
      {make_grid_ratio("100,200", 0), "0.0000,0.0000"},
      {make_grid_ratio("", 400), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Resizer, BadShapesAreHandled) {
  // A parent of width 0 when the ratios are recorded: ratios 0, no NaN.
  Form f([](WSCwindow& window) {
    auto* empty = new WSCform(&window, "empty");
    place(empty, 0, 0, 0, 0);
    place(new WSCvbtn(empty, "b"), 5, 5, 10, 10);
  });
  WSCbase* b = f.window.getChildren()[0]->getChildren()[0];
  for (const char* name : {"RZ_rx", "RZ_ry", "RZ_rw", "RZ_rh"})
    EXPECT_EQ(b->getVariantData(name).getDouble(), 0.0) << name;
  // A second resizer on the window binds no second procedure.
  testing::internal::CaptureStdout();
  resizer(&f.window);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(f.resize_traced(800, 600), "800 , 300\n800 , 600\n");
  // A long instance name, mapped and resized.
  std::string name(10 * 1024, 'n');
  WSCwindow window(nullptr, name.c_str());
  place(&window, 0, 0, 400, 300);
  new ObjMapBase(&window, "m");
  testing::internal::CaptureStdout();
  resizer(&window);
  window.execProcedure(WSEV_RESIZE);
  window.setPropertyV("width", 800);
  clock().advance(100);
  toolkit_test::run_until_idle();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cursize[name].w, 800);
  window.execProcedure("clean");
}

// The rows of the lists are redrawn once the resize has settled; a list deleted meanwhile is
// skipped, and the others are still redrawn.
TEST(Resizer, ListDeletedBeforeItsRedrawIsSkipped) {
  Form f([](WSCwindow& window) {
    for (const char* name : {"gone", "kept"}) {
      auto* list = new WSClist(&window, name);
      place(list, 0, 0, 100, 100);
      list->addItem("a");
      list->addItem("b");
    }
  });
  // The redraws the model asks for, each by the name of the list the row is in.
  struct Redraws : toolkit_test::ChangeLog {
    void changed(WSCbase* widget, const char* name) override {
      if (std::string_view(name) != "redraw") return;
      WSCbase* list = widget->getParent();
      while (list && !dynamic_cast<WSClist*>(list)) list = list->getParent();
      log.push_back(list ? list->getInstanceName() : "?");
    }
  } told;
  testing::internal::CaptureStdout();
  f.window.setPropertyV("width", 800);  // the redraw timer is pending
  delete f.window.getChildInstance("gone");
  platform::toolkit::set_backend(&told);
  clock().advance(100);
  toolkit_test::run_until_idle();
  platform::toolkit::set_backend(nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(told.log, (std::vector<std::string>{"kept", "kept"}));
}

}  // namespace
