/*
 * Exercises the widget model: positions and limits, visibility and sensitivity passed down the
 * tree, the moment a native window appears, simulated input on sliders, options and radios, and
 * what a backend is told. Many tests bind a recording procedure to a widget, change a property or
 * send input, and compare the entries gathered in one shared list. Showing a window does not make
 * its native window at once, so tests that need one run the loop afterwards. Tests that install a
 * backend take it out again before that local object ends.
 */
#include "platform/toolkit/widget.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/toolkit/backend.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/input.h"
#include "toolkit_test_support.h"

namespace {

// What ran, in widget_ran: "instance:trigger" per procedure run.
std::vector<std::string> widget_ran;

// The number is the trigger: 2 is activate, 3 value change, 5 visible change, 6 sensitive change,
// 7 and 8 the same two coming from a parent, 9 expose. So "s:3" is a value change on the widget
// named s.
void record(WSCbase* o) {
  widget_ran.push_back(std::string(o->getInstanceName()) + ":" + std::to_string(o->getLastEvent()));
}

// One procedure answers one trigger, so a test that watches two events on a widget calls this
// twice. What happens before the binding is not recorded.
void bind_record(WSCbase* o, long trigger) {
  auto* p = new WSCprocedure("rec", trigger);
  p->setFunction(record, "record");
  o->addProcedure(p);
}

long count(const std::string& entry) {
  return std::count(widget_ran.begin(), widget_ran.end(), entry);
}

class Widgets : public ::testing::Test {
 protected:
  // The list is global and outlives a test; entries left over would break the exact comparisons of
  // the next one.
  void SetUp() override { widget_ran.clear(); }
};

TEST_F(Widgets, ChildrenStandRelativeToTheirParent) {
  WSCwindow window(nullptr, "w");
  window.setPropertyV("x", 100);
  window.setPropertyV("y", 100);
  auto* form = new WSCform(&window, "f");
  form->setPropertyV("x", 5);
  form->setPropertyV("y", 5);
  auto* label = new WSCvlabel(form, "l");
  label->setPropertyV("x", 10);
  label->setPropertyV("y", 20);
  label->setPropertyV("width", 30);
  label->setPropertyV("height", 12);
  WSCrect r = label->getAbsoluteRect();
  // The offsets add up along the parents: 100 + 5 + 10 is 115 across, and 100 + 5 + 20 is 125
  // down.
  EXPECT_EQ(r.x, 115);
  EXPECT_EQ(r.y, 125);
  EXPECT_EQ(r.width, 30);
  EXPECT_EQ(r.height, 12);
  // The property itself stays relative to the form.
  EXPECT_EQ(label->getPropertyV("x").getLong(), 10);
  // A dialog belonging to the window stands on the screen by its own x and y.
  auto* dialog = new WSCdialog(&window, "d");
  dialog->setPropertyV("x", 7);
  // The result is 7, not 107: the window's x is not added although the window is the parent.
  EXPECT_EQ(dialog->getAbsoluteRect().x, 7);
}

TEST_F(Widgets, SizesAreNeverNegativeAndCoordinatesStayInRange) {
  WSCvlabel label(nullptr, "l");
  label.setPropertyV("width", -40);
  label.setPropertyV("x", 100000);
  label.setPropertyV("y", -100000);
  // Out-of-range values are cut to the nearest limit, not refused: a width stops at 0, a
  // coordinate at the ends of the signed 16-bit range.
  EXPECT_EQ(label.getPropertyV("width").getLong(), 0);
  EXPECT_EQ(label.getPropertyV("x").getLong(), 32767);
  EXPECT_EQ(label.getPropertyV("y").getLong(), -32768);
}

TEST_F(Widgets, HidingRunsVisibleChangeOnItAndParentVisibleChangeOnEachDescendant) {
  auto* dialog = new WSCdialog(nullptr, "d");
  auto* form = new WSCform(dialog, "f");
  auto* label = new WSCvlabel(form, "l");
  bind_record(dialog, WSEV_VISIBLE_CH);
  bind_record(form, WSEV_PARENT_VISIBLE_CH);
  bind_record(label, WSEV_PARENT_VISIBLE_CH);
  dialog->setVisible(true);
  EXPECT_EQ(dialog->getNativeId(), 0);
  toolkit_test::run_until_idle();
  EXPECT_NE(dialog->getNativeId(), 0);
  // Drops whatever showing recorded, so that the next comparison holds the hiding alone.
  widget_ran.clear();
  dialog->setVisible(false);
  // The dialog comes first, then its descendants from the top down; the label is reached although
  // it is a grandchild.
  EXPECT_EQ(widget_ran, (std::vector<std::string>{"d:5", "f:7", "l:7"}));
  // getVisible takes the ancestors into account, while "vis" is the label's own flag and stays 1.
  EXPECT_FALSE(label->getVisible());
  EXPECT_EQ(label->getPropertyV("vis").getLong(), 1);
  dialog->setVisible(false);
  EXPECT_EQ(widget_ran.size(), 3u) << "no change, nothing runs";
  delete dialog;
}

TEST_F(Widgets, AShownWindowGetsItsNativeIdWhenTheLoopNextRuns) {
  WSCwindow window(nullptr, "w");
  auto* label = new WSCvlabel(&window, "l");
  bind_record(&window, WSEV_EXPOSE);
  bind_record(label, WSEV_EXPOSE);
  EXPECT_FALSE(window.getVisible());
  window.setVisible(true);
  EXPECT_TRUE(window.getVisible());
  // The visible flag changes at once, but the native window waits for the loop; until then no
  // expose runs.
  EXPECT_EQ(window.getNativeId(), 0);
  EXPECT_FALSE(label->getdev()->getReady());
  EXPECT_TRUE(widget_ran.empty());
  toolkit_test::run_until_idle();
  EXPECT_NE(window.getNativeId(), 0);
  // The label has no native window of its own and reports that of the window it stands in.
  EXPECT_EQ(label->getdev()->getWindowResource(), window.getNativeId());
  EXPECT_TRUE(label->getdev()->getReady());
  EXPECT_EQ(widget_ran, (std::vector<std::string>{"w:9", "l:9"}));
  // Shown again later: the same native window, drawn again.
  window.setVisible(false);
  long id = window.getNativeId();
  window.setVisible(true);
  toolkit_test::run_until_idle();
  EXPECT_EQ(window.getNativeId(), id);
  // One expose comes from each showing. The unchanged id shows that the second one reused the
  // native window.
  EXPECT_EQ(count("w:9"), 2);
}

TEST_F(Widgets, DeviceInitializeRunsWhenTheWindowIsMadeOrOnInitializeAfter) {
  // Overrides the device hook to count how often the toolkit calls it.
  struct Counted : WSCvlabel {
    using WSCvlabel::WSCvlabel;
    void _device_initialize() override { ++runs; }
    int runs = 0;
  };
  WSCwindow window(nullptr, "w");
  auto* before = new Counted(&window, "before");
  before->initialize();
  // No native window exists yet, so initialize leaves the hook to be run when the loop makes one.
  EXPECT_EQ(before->runs, 0);
  window.setVisible(true);
  toolkit_test::run_until_idle();
  EXPECT_EQ(before->runs, 1);
  auto* after = new Counted(&window, "after");
  after->initialize();
  // With the window already made, initialize runs the hook itself, without another turn of the
  // loop.
  EXPECT_EQ(after->runs, 1);
}

TEST_F(Widgets, DevicesBelongToWidgetsWithAWindowOfTheirOwn) {
  WSCwindow window(nullptr, "w");
  auto* form = new WSCform(&window, "f");
  auto* label = new WSCvlabel(form, "l");
  auto* field = new WSCvifield(form, "i");
  EXPECT_EQ(label->getowndev(), nullptr);
  // The label borrows the form's device, and getParentDev and getdev both lead to it. The input
  // field has its own, so there getdev is the same as getowndev.
  EXPECT_EQ(label->getParentDev(), form->getowndev());
  EXPECT_EQ(label->getdev(), form->getowndev());
  EXPECT_NE(field->getowndev(), nullptr);
  EXPECT_EQ(field->getdev(), field->getowndev());
  EXPECT_EQ(window.getParentDev(), nullptr);
  // The cast goes by class name and gives null when the widget is not of that class; here the
  // label is and the field is not.
  EXPECT_NE(label->cast("WSCnwbase"), nullptr);
  EXPECT_EQ(field->cast("WSCnwbase"), nullptr);
}

TEST_F(Widgets, SensitivityIsTheOwnFlagAndEveryAncestors) {
  WSCwindow window(nullptr, "w");
  auto* form = new WSCform(&window, "f");
  auto* button = new WSCvbtn(form, "b");
  bind_record(form, WSEV_SENSITIVE_CH);
  bind_record(button, WSEV_PARENT_SENSITIVE_CH);
  form->setPropertyV("det", false);
  EXPECT_EQ(widget_ran, (std::vector<std::string>{"f:6", "b:8"}));
  EXPECT_FALSE(button->getSensitive());
  // The button's own flag is untouched, so switching the form back on is enough to make the button
  // sensitive again.
  EXPECT_EQ(button->getPropertyV("det").getLong(), 1);
  form->setSensitive(true);
  EXPECT_TRUE(button->getSensitive());
}

TEST_F(Widgets, SliderValuesFromCodeAreClampedAndReportedOnChange) {
  WSCvslider slider(nullptr, "s");
  slider.setPropertyV("maximum", 127);
  slider.setPropertyV("value", 27);
  bind_record(&slider, WSEV_VALUE_CH);
  struct Step {
    long set, value;
    // The steps run in order on one slider, each starting from the value before it. 300 is cut to
    // 127, a change from 64; the first -5 becomes 0, and the second finds 0 already there and
    // reports nothing.
    long value_changes;
  } steps[] = {{64, 64, 1}, {64, 64, 0}, {300, 127, 1}, {-5, 0, 1}, {-5, 0, 0}};
  for (const Step& s : steps) {
    widget_ran.clear();
    slider.setPropertyV("value", s.set);
    EXPECT_EQ(slider.getPropertyV("value").getLong(), s.value) << s.set;
    EXPECT_EQ(count("s:3"), s.value_changes) << s.set;
  }
  slider.setValue(100);
  widget_ran.clear();
  slider.setPropertyV("maximum", 50);
  // Lowering the maximum below the current 100 pulls the value down to 50, which is reported once
  // like any other change.
  EXPECT_EQ(slider.getValue(), 50);
  EXPECT_EQ(count("s:3"), 1);
}

TEST_F(Widgets, ASliderDragReportsEachChangeAndActivatesOnRelease) {
  WSCwindow window(nullptr, "w");
  window.setPropertyV("width", 300);
  window.setPropertyV("height", 100);
  auto* slider = new WSCvslider(&window, "s");
  slider->setPropertyV("maximum", 127);
  // 128 pixels for the values 0 to 127 make a pixel's x equal to its value, so a press at 27
  // changes nothing.
  slider->setPropertyV("width", 128);
  slider->setPropertyV("height", 20);
  slider->setPropertyV("value", 27);
  window.setVisible(true);
  // Bound only after the starting value is set, so that the setup leaves no entries.
  bind_record(slider, WSEV_VALUE_CH);
  bind_record(slider, WSEV_ACTIVATE);
  toolkit_test::move(slider, 27, 5);
  toolkit_test::press();
  EXPECT_TRUE(widget_ran.empty()) << "pressed where the value already stands";
  toolkit_test::move(slider, 40, 5);
  toolkit_test::move(slider, 64, 5);
  toolkit_test::move(slider, 500, 5);  // beyond its end: the maximum
  // One entry for each move, as the value goes to 40, 64 and then 127.
  EXPECT_EQ(widget_ran, (std::vector<std::string>{"s:3", "s:3", "s:3"}));
  EXPECT_EQ(slider->getValue(), 127);
  toolkit_test::release();
  EXPECT_EQ(count("s:2"), 1);
  widget_ran.clear();
  toolkit_test::move(slider, 10, 5);
  EXPECT_TRUE(widget_ran.empty()) << "a move without a button drags nothing";
}

TEST_F(Widgets, AnOptionSetFromCodeRunsNothingAndChoosingActivates) {
  WSCoption option(nullptr, "o");
  option.setPropertyV("menuItems", "ch 0:0,ch 1:1");
  option.setPropertyV("value", 0);
  bind_record(&option, WSEV_ACTIVATE);
  bind_record(&option, WSEV_VALUE_CH);
  option.setPropertyV("value", 1);
  EXPECT_TRUE(widget_ran.empty());
  EXPECT_EQ(option.getPropertyV("labelString").getString(), "ch 1");
  EXPECT_TRUE(toolkit_test::choose(&option, "ch 1"));
  // The value change is bound too, yet choosing runs only the activation.
  EXPECT_EQ(widget_ran, (std::vector<std::string>{"o:2"}));
  EXPECT_TRUE(toolkit_test::choose(&option, "ch 0"));
  EXPECT_EQ(option.getPropertyV("value").getLong(), 0);
  EXPECT_EQ(option.getPropertyV("labelString").getString(), "ch 0");
  // An unknown label or a negative argument is refused and activates nothing, so the count below
  // stays at the two choices that succeeded.
  EXPECT_FALSE(toolkit_test::choose(&option, "ch 9"));
  EXPECT_FALSE(option.choose(-1));
  EXPECT_EQ(count("o:2"), 2);
}

TEST_F(Widgets, OptionItemsKeepTheirSpacesAndSplitAtTheFirstColon) {
  WSCoption option(nullptr, "o");
  option.setPropertyV("menuItems", " 4 Bytes:4,6 Bytes :6,plain,a:b:c");
  using Items = std::vector<std::pair<std::string, std::string>>;
  // Commas part the items and the first colon parts label from value, so "a:b:c" gives "a" and
  // "b:c". An item without a colon serves as both.
  EXPECT_EQ(option.getItems(),
            (Items{{" 4 Bytes", "4"}, {"6 Bytes ", "6"}, {"plain", "plain"}, {"a", "b:c"}}));
  // The number 6 finds the item whose value is the text "6"; its label comes back with the
  // trailing space.
  option.setPropertyV("value", 6);
  EXPECT_EQ(option.getPropertyV("labelString").getString(), "6 Bytes ");
}

TEST_F(Widgets, AFieldSetFromCodeReportsAChangedText) {
  WSCvifield field(nullptr, "telmar");
  bind_record(&field, WSEV_VALUE_CH);
  field.setPropertyV("labelString", "abc");
  EXPECT_EQ(count("telmar:3"), 1);
  field.setPropertyV("labelString", "abc");
  // Setting the same text again is no change, so the count does not grow.
  EXPECT_EQ(count("telmar:3"), 1);
  EXPECT_STREQ(field.getString(), "abc");
  // "maxLength" bounds typing only.
  field.setPropertyV("maxLength", 2);
  field.setString("longer than two");
  EXPECT_STREQ(field.getString(), "longer than two");
}

TEST_F(Widgets, TogglesAndUniqueRadios) {
  WSCwindow window(nullptr, "w");
  window.setPropertyV("width", 200);
  window.setPropertyV("height", 100);
  auto* a = new WSCvradio(&window, "a");
  auto* b = new WSCvradio(&window, "b");
  auto* t = new WSCvtoggle(&window, "t");
  for (WSCbase* r : {static_cast<WSCbase*>(a), static_cast<WSCbase*>(b)}) {
    // Both radios are unique within group "g", so turning one on turns the other off.
    r->setPropertyV("unique", 1);
    r->setPropertyV("group", "g");
    r->setPropertyV("width", 40);
    r->setPropertyV("height", 20);
    bind_record(r, WSEV_VALUE_CH);
  }
  // Spread out so that a simulated click lands on one widget only.
  b->setPropertyV("x", 50);
  t->setPropertyV("x", 100);
  t->setPropertyV("width", 40);
  t->setPropertyV("height", 20);
  bind_record(t, WSEV_ACTIVATE);
  window.setVisible(true);
  a->setPropertyV("status", true);
  EXPECT_EQ(widget_ran, (std::vector<std::string>{"a:3"}));
  // The second argument keeps procedures from running. It covers the other radio as well: a goes
  // off here without reporting its change.
  b->setStatus(true, false);
  EXPECT_TRUE(b->getStatus());
  EXPECT_FALSE(a->getStatus());
  EXPECT_EQ(widget_ran.size(), 1u) << "asked not to run procedures";
  toolkit_test::click_at(a);
  EXPECT_TRUE(a->getStatus());
  EXPECT_FALSE(b->getStatus());
  toolkit_test::click_at(a);
  EXPECT_TRUE(a->getStatus()) << "a unique radio stays on";
  toolkit_test::click_at(t);
  EXPECT_TRUE(t->getStatus());
  toolkit_test::click_at(t);
  EXPECT_FALSE(t->getStatus());
  // Each click activates the toggle, whether it goes on or off.
  EXPECT_EQ(count("t:2"), 2);
}

// A backend that records what the model tells it and makes windows when asked.
struct RecordingBackend : platform::toolkit::Backend {
  std::vector<std::string> log;
  std::vector<WSCbase*> to_realize;
  // Only notes the request, so the test can look at the time between asking for a window and
  // getting one.
  void realize(WSCbase* window) override {
    log.push_back(std::string("realize ") + window->getInstanceName());
    to_realize.push_back(window);
  }
  void changed(WSCbase* widget, const char* name) override {
    log.push_back(std::string(widget->getInstanceName()) + "." + name);
  }
  void destroyed(WSCbase* widget) override {
    log.push_back(std::string("destroyed ") + widget->getInstanceName());
  }
};

TEST_F(Widgets, ABackendMakesTheWindowAndHearsOfChanges) {
  RecordingBackend backend;
  // Installed before the window exists, so that its changes are logged from the first one.
  platform::toolkit::set_backend(&backend);
  auto* window = new WSCwindow(nullptr, "w");
  bind_record(window, WSEV_EXPOSE);
  window->setPropertyV("width", 50);
  window->setPropertyV("backColor", "#ff0000");
  window->setVisible(true);
  toolkit_test::run_until_idle();
  EXPECT_EQ(window->getNativeId(), 0) << "the backend has not made it yet";
  // Reports the window as made under an id picked by the test; the expose runs within this call,
  // with no further turn of the loop.
  platform::toolkit::realized(backend.to_realize.at(0), 77);
  EXPECT_EQ(window->getNativeId(), 77);
  EXPECT_EQ(widget_ran, (std::vector<std::string>{"w:9"}));
  delete window;
  // Removed only after the window is deleted, since the log below expects to hear of the
  // destruction.
  platform::toolkit::set_backend(nullptr);
  // "w.vis" stands before "realize w" because a property change is told at once, while the making
  // waits for the loop.
  EXPECT_EQ(backend.log, (std::vector<std::string>{"w.width", "w.backColor", "w.vis",
                                                   "realize w", "destroyed w"}));
}

TEST_F(Widgets, LabelsAndButtonsNameAPicture) {
  RecordingBackend backend;
  platform::toolkit::set_backend(&backend);
  WSCvlabel label(nullptr, "l");
  WSCvfbtn button(nullptr, "b");
  for (WSCbase* w : {static_cast<WSCbase*>(&label), static_cast<WSCbase*>(&button)}) {
    EXPECT_EQ(w->getPropertyV("labelPixmap").getString(), "");
    // The path is kept as plain text; a file that cannot be found does not make the property
    // refuse it.
    w->setPropertyV("labelPixmap", "/no/such/file.png");
    EXPECT_EQ(w->getPropertyV("labelPixmap").getString(), "/no/such/file.png");
  }
  // Removed while both widgets still live, so their end is not logged.
  platform::toolkit::set_backend(nullptr);
  EXPECT_EQ(backend.log, (std::vector<std::string>{"l.labelPixmap", "b.labelPixmap"}));
  // Asks the class for the property without making a widget of it.
  EXPECT_NE(WSCvklabel::getClassInformation()->findProperty("labelPixmap"), nullptr);
}

TEST_F(Widgets, AWindowDeletedBeforeTheLoopRunsIsNeverMade) {
  auto* window = new WSCwindow(nullptr, "w");
  bind_record(window, WSEV_EXPOSE);
  window->setVisible(true);
  // Showing has left work for the loop; deleting must withdraw it, or the loop would reach a
  // window that is gone.
  delete window;
  toolkit_test::run_until_idle();
  EXPECT_TRUE(widget_ran.empty());
}

}  // namespace
