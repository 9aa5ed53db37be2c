/*
 * Checks that ObjMapBase finds a form's widgets by their original names, even when several copies
 * of the form exist. Building a map renames the widgets, and fetch goes from the original name to
 * the widget. A map ends either through the root's "clean" procedure or by being destroyed, and
 * both must remove its entry from the widgets.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/toolkit.h"
#include "telmar/KAV-objmap.h"
#include "toolkit_test_support.h"

namespace {

// One copy of a form: a root window holding a button "btn", a label "lbl" and an internal label.
struct FormCopy {
  // Comes first because the widgets below are constructed with root.get() as their parent.
  std::unique_ptr<WSCwindow> root = std::make_unique<WSCwindow>(nullptr, "form");
  WSCvbtn* btn = new WSCvbtn(root.get(), "btn");
  WSCvlabel* lbl = new WSCvlabel(root.get(), "lbl");
  WSCvlabel* internal = new WSCvlabel(root.get(), "inner");
  // The flag must be set before a map is built, since the map passes over internal widgets when it
  // renames.
  FormCopy() { internal->setInternalObject(true); }
};

TEST(ObjMap, TwoCopiesOfOneFormFetchTheirOwnWidgets) {
  FormCopy a, b;
  // Left to the "clean" procedure at the end of the test, so there is no delete here.
  auto* map_a = new ObjMapBase(a.root.get(), "m");
  auto* map_b = new ObjMapBase(b.root.get(), "m");
  EXPECT_EQ(map_a->fetch("btn", "WSCvbtn"), a.btn);
  EXPECT_EQ(map_b->fetch("btn", "WSCvbtn"), b.btn);
  EXPECT_NE(std::string(a.btn->getInstanceName()), b.btn->getInstanceName());
  for (WSCbase* w : {static_cast<WSCbase*>(a.btn), static_cast<WSCbase*>(b.btn)}) {
    EXPECT_EQ(ObjMapBase::original_instance_name(w), "btn");
    EXPECT_TRUE(ObjMapBase::is_objmapped(w));
    EXPECT_EQ(ObjMapBase::take(w, "m"), w == a.btn ? map_a : map_b);
  }
  EXPECT_EQ(ObjMapBase::original_instance_name(a.root.get()), "form");
  EXPECT_STREQ(a.internal->getInstanceName(), "inner");  // internal: kept and not mapped
  // A failed fetch returns null and prints its reason: one message for an unknown name, another
  // for a wrong class.
  testing::internal::CaptureStdout();
  EXPECT_EQ(map_a->fetch("inner", "WSCvlabel"), nullptr);
  EXPECT_EQ(map_a->fetch("btn", "WSCvlabel"), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "NO object name found. inner (" + map_a->instancename("inner") + ")\n" +
                     "Can't cast! btn , classname=WSCvlabel\n");
  EXPECT_EQ(ObjMapBase::take(a.btn, "other"), nullptr);
  a.root->execProcedure("clean");
  b.root->execProcedure("clean");
}

TEST(ObjMap, CleanRemovesTheMapOnceAndADirectDeleteLeavesNoTrace) {
  FormCopy f;
  new ObjMapBase(f.root.get(), "m");
  f.root->execProcedure("clean");
  EXPECT_EQ(ObjMapBase::take(f.btn, "m"), nullptr);
  f.root->execProcedure("clean");  // nothing left to clean
  // A second map finds the names converted and maps the same widgets again.
  std::string renamed = f.btn->getInstanceName();
  auto* again = new ObjMapBase(f.root.get(), "m");
  EXPECT_EQ(f.btn->getInstanceName(), renamed);
  EXPECT_EQ(again->fetch("btn", "WSCvbtn"), f.btn);
  delete again;  // removes its entry and the root's user data
  EXPECT_EQ(ObjMapBase::take(f.btn, "m"), nullptr);
  f.root->execProcedure("clean");
  EXPECT_FALSE(ObjMapBase::is_objmapped(nullptr));
}

TEST(ObjMap, LongFormNamesAreMappedWhole) {
  FormCopy f;
  std::string name(10 * 1024, 'n');
  auto* long_one = new WSCvbtn(f.root.get(), name.c_str());
  // Declared after the form, so it is destroyed first, while the root still exists.
  ObjMapBase map(f.root.get(), "m");
  EXPECT_EQ(map.fetch(name.c_str(), "WSCvbtn"), long_one);
  EXPECT_EQ(ObjMapBase::original_instance_name(long_one), name);
  EXPECT_EQ(std::string(long_one->getInstanceName()), map.instancename(name.c_str()));
}

// Without a root, a fetch must fail in the ordinary way; the capture keeps its message out of the
// test output.
TEST(ObjMap, UnboundMapIsEmpty) {
  ObjMapBase map(nullptr, "m");
  testing::internal::CaptureStdout();
  EXPECT_EQ(map.fetch("btn", "WSCvbtn"), nullptr);
  testing::internal::GetCapturedStdout();
}

}  // namespace
