/*
 * Checks the object tree, class information, properties, named data and deletion of toolkit
 * objects. Each class has an information record linked to that of its parent class, and the tests
 * define classes of their own to see that names, casts, creation by name and properties work
 * through these records. Create handlers and type servers are found by name across the whole
 * program, so the tests that register them also take them out again.
 */
#include "platform/toolkit/object.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/toolkit/color.h"
#include "platform/toolkit/widget.h"

namespace {

class MyLabel : public WSCvlabel {
 public:
  MyLabel(WSCbase* parent, const char* name) : WSCvlabel(parent, name) {}
  static WSCclassInformation* getClassInformation() {
    // Built on first use, which makes sure that the parent's record exists by then, whatever the
    // order of static initialization.
    static WSCclassInformation info("MyLabel", WSCvlabel::getClassInformation());
    return &info;
  }
  // Without this override an instance would report the record of WSCvlabel, and with it the wrong
  // class name and casts.
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  static WSCbase* createInstance(WSCbase* parent, const char* name) {
    return new MyLabel(parent, name);
  }
};

TEST(Objects, TreeKeepsCreationOrderAndFindsByName) {
  WSCform form(nullptr, "form");
  auto* a = new WSCvlabel(&form, "a");
  auto* b = new WSCform(&form, "b");
  auto* b1 = new WSCvlabel(b, "b1");
  auto* c = new WSCvlabel(&form, "c");
  EXPECT_EQ(form.getChildren(), (std::vector<WSCbase*>{a, b, c}));
  // The full list goes depth first with a parent before its children, so b1 stands between b and
  // c, while getChildren stops at the direct ones. Deleting b below takes b1 out as well.
  EXPECT_EQ(form.getAllChildren(), (std::vector<WSCbase*>{a, b, b1, c}));
  EXPECT_EQ(form.getChildInstance("b1"), b1);
  EXPECT_EQ(form.getChildInstance("nosuch"), nullptr);
  EXPECT_EQ(b1->getParent(), b);
  EXPECT_STREQ(b1->getInstanceName(), "b1");
  delete b;
  EXPECT_EQ(form.getAllChildren(), (std::vector<WSCbase*>{a, c}));
}

TEST(Objects, RegistryMakesRegisteredClassesByName) {
  WSCbase::setCreateHandler("MyLabel", MyLabel::createInstance);
  WSCform form(nullptr, "form");
  WSCbase* m = WSCbase::getNewInstance("MyLabel", &form, "m");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->getClassName(), "MyLabel");
  // A cast by name succeeds for the object's own class and the classes above it, and returns the
  // same object. WSCform is not among the ancestors of MyLabel, so that cast gives null.
  EXPECT_EQ(m->cast("WSCvlabel"), m);
  EXPECT_EQ(m->cast("WSCbase"), m);
  EXPECT_EQ(m->cast("WSCform"), nullptr);
  EXPECT_EQ(m->getParent(), &form);
  EXPECT_EQ(WSCbase::getNewInstance("NoSuchClass", &form, "x"), nullptr);
  WSCbase* label = WSCbase::getNewInstance("WSCvlabel", &form, "l");
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->getClassName(), "WSCvlabel");
  // A null handler takes the name out of the registry, so later requests for it return null as for
  // an unknown class.
  WSCbase::setCreateHandler("MyLabel", nullptr);
  EXPECT_EQ(WSCbase::getNewInstance("MyLabel", &form, "n"), nullptr);
}

TEST(Objects, ObjectTypeBits) {
  WSCwindow window(nullptr, "w");
  WSCvlabel label(&window, "l");
  EXPECT_EQ(window.getObjectType(), WS_OBJECT_TOPLEVEL | WS_OBJECT_VISUAL);
  EXPECT_EQ(label.getObjectType() & WS_OBJECT_TOPLEVEL, 0);
  EXPECT_NE(label.getObjectType() & WS_OBJECT_VISUAL, 0);
}

// A type server makes and deletes objects of its type; save and load are kept, not called.
WSCbase* make_label(WSCbase* parent) {
  auto* l = new MyLabel(parent, "");
  l->initialize();
  return l;
}
void delete_label(WSCbase* object) { delete object; }
// The type server test passes this for both the save and load handlers, so a call to either fails
// the test.
void never(WSCbase*) { FAIL() << "a save or load handler ran"; }

TEST(Objects, TypeServerRegistersUnderItsType) {
  {
    // The server can be found by its type from construction until its destructor runs, which is
    // why it lives in an inner block. The form is declared after it and so is destroyed before it.
    WSCtypeServer server("MyLabel", never, never, make_label, delete_label);
    server.addParentClass("WSCvlabel");
    ASSERT_EQ(WSCtypeServer::find("MyLabel"), &server);
    WSCform form(nullptr, "f");
    WSCbase* made = server.create(&form);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(server.getParentClassPtr("WSCvlabel", made), made);
    // Goes through delete_label, and the deleted object must also leave its parent's list of
    // children.
    server.destroy(made);
    EXPECT_TRUE(form.getChildren().empty());
  }
  EXPECT_EQ(WSCtypeServer::find("MyLabel"), nullptr);
}

TEST(Properties, EveryNameReadsBack) {
  WSCvlabel label(nullptr, "l");
  std::string long_name(10000, 'p');
  struct Case {
    std::string name;
    WSCvariant value;
    std::string text;
    long number;
  } cases[] = {
      {"labelString", "abc", "abc", 0},
      {"x", 12, "12", 12},
      {"width", "34", "34", 34},
      {long_name, "long", "long", 0},
  };
  // Values are set as one kind and read as both text and number: "34" reads as 34, 12 reads as
  // "12", and text that is no number reads as 0. The number starts at -1 so that a read which
  // leaves it untouched is noticed.
  for (const Case& c : cases) {
    EXPECT_EQ(label.setPropertyV(c.name.c_str(), c.value), 0) << c.name.substr(0, 20);
    std::string text;
    label.getPropertyV(c.name.c_str(), &text);
    long number = -1;
    label.getPropertyV(c.name.c_str(), &number);
    EXPECT_EQ(text, c.text) << c.name.substr(0, 20);
    EXPECT_EQ(number, c.number) << c.name.substr(0, 20);
  }
  EXPECT_EQ(label.getPropertyV("never set").kind(), WSCvariant::NONE);
}

TEST(Properties, ColourPropertiesTakeNamesAndRefuseBadOnes) {
  WSCvlabel label(nullptr, "l");
  ASSERT_EQ(label.setPropertyV("foreColor", "#ff0000"), 0);
  // A colour set by name or hex digits reads back as its number in the application's colour set,
  // which is what the later comparisons use.
  short number = 0;
  label.getPropertyV("foreColor", &number);
  const WSDcolor* colour = WSGIappColorSet()->getColor(number);
  ASSERT_NE(colour, nullptr);
  int r, g, b;
  colour->getRGB(r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 0);
  for (const char* bad : {"nosuch", "#12345", "#gggggg", "#1234567", ""}) {
    // A refused colour returns -1 and must leave the earlier one in place, so the number is read
    // again after every bad value.
    EXPECT_EQ(label.setPropertyV("foreColor", bad), -1) << bad;
    short kept = 0;
    label.getPropertyV("foreColor", &kept);
    EXPECT_EQ(kept, number) << bad;
  }
  EXPECT_EQ(label.setPropertyV("backColor", WSGIappColorSet()->getColorNo("blue")), 0);
  label.getPropertyV("backColor", &number);
  // The name and the hex form of one colour give the same number, and hex digits may be in either
  // case.
  EXPECT_EQ(number, WSGIappColorSet()->getColorNo("#0000FF"));
}

// Holds the "client" property outside the object, to show that setting and reading it go through
// the two functions below. There is one value for all objects.
WSCvariant client_value;
void set_client(WSCbase*, const WSCvariant& v) { client_value = v; }
WSCvariant get_client(WSCbase*) { return client_value; }

TEST(Properties, ClassPropertiesUseTheirSetterGetterAndDefault) {
  static WSCclassInformation info("PropLabel", WSCvlabel::getClassInformation());
  // The record is static and outlives the test, so the properties are added through a static
  // initializer, once even if the test is repeated in one process.
  static const bool added = [] {
    info.addProperty(new WSCproperty("client", "void*", "client", WSCvariant(), set_client,
                                     get_client));
    // With no setter or getter given, the value set on the object is read back, and until then the
    // default of 7.
    info.addProperty(new WSCproperty("depth", "long", "depth", WSCvariant(7L)));
    return true;
  }();
  ASSERT_TRUE(added);
  struct PropLabel : WSCvlabel {
    using WSCvlabel::WSCvlabel;
    WSCclassInformation* classInformation() const override { return &info; }
  } label(nullptr, "p");
  int target = 0;
  label.setPropertyV("client", static_cast<void*>(&target));
  EXPECT_EQ(client_value.getPointer(), &target);
  EXPECT_EQ(label.getPropertyV("client").getPointer(), &target);
  EXPECT_EQ(label.getPropertyV("depth").getLong(), 7);
  label.setPropertyV("depth", 3);
  EXPECT_EQ(label.getPropertyV("depth").getLong(), 3);
  // The value still holds the address of a local variable, so it is cleared before that variable
  // goes out of scope.
  client_value = WSCvariant();
}

TEST(Data, VariantAndUserDataByName) {
  WSCvlabel label(nullptr, "l");
  // Reading a name that was never set is allowed and gives zero, empty text or a null pointer.
  EXPECT_EQ(label.getVariantData("unset").getLong(), 0);
  EXPECT_EQ(label.getVariantData("unset").getString(), "");
  EXPECT_EQ(label.getUserData("unset"), nullptr);
  label.setVariantData("l", 123456789L);
  label.setVariantData("i", -5);
  label.setVariantData("s", static_cast<short>(-300));
  label.setVariantData("c", 'x');
  // Larger than a 32-bit int can hold (2147483647), so it would come back changed if it were kept
  // as a signed int.
  label.setVariantData("u", 4000000000u);
  label.setVariantData("d", 2.5);
  label.setVariantData("t", "text");
  EXPECT_EQ(label.getVariantData("l").getLong(), 123456789L);
  EXPECT_EQ(label.getVariantData("i").getInt(), -5);
  EXPECT_EQ(label.getVariantData("s").getShort(), -300);
  EXPECT_EQ(label.getVariantData("c").getChar(), 'x');
  EXPECT_EQ(label.getVariantData("u").getUnsigned(), 4000000000u);
  EXPECT_EQ(label.getVariantData("d").getDouble(), 2.5);
  EXPECT_EQ(label.getVariantData("t").getString(), "text");
  int here = 0;
  label.setUserData("p", &here);
  EXPECT_EQ(label.getUserData("p"), &here);
}

TEST(Lifetime, HandlesEmptyAndNotificationsRunOnDelete) {
  auto* form = new WSCform(nullptr, "f");
  auto* label = new WSCvlabel(form, "l");
  WSChandle<WSCvlabel> h1 = label->handle<WSCvlabel>(), h2 = h1;
  std::vector<std::string> told;
  label->addDeleteNotification([&](WSCbase* o) { told.push_back(o->getInstanceName()); });
  // The returned number identifies this one notification, so removing it leaves the other on the
  // same form in place.
  long dropped = form->addDeleteNotification([&](WSCbase*) { told.push_back("dropped"); });
  form->addDeleteNotification([&](WSCbase* o) { told.push_back(o->getInstanceName()); });
  form->removeDeleteNotification(dropped);
  EXPECT_EQ(h1.get(), label);
  WSGFdestroyWindow(form);
  // Deleting the form deletes its label too, and the child's notification comes before the
  // parent's.
  EXPECT_EQ(told, (std::vector<std::string>{"l", "f"}));
  EXPECT_EQ(h1.get(), nullptr);
  WSGFdestroyWindow(h2.get());  // the second deletion sees an empty handle
  EXPECT_FALSE(h2);
}

TEST(Lifetime, DeleteProceduresRunOnceOnTheWholeObjectAndChildrenGoFirst) {
  // Static so that the lambda below can use it without a capture, and therefore cleared first in
  // case the test runs again in the same process.
  static std::vector<std::string> ran;
  ran.clear();
  auto* form = new WSCform(nullptr, "f");
  auto* label = new WSCvlabel(form, "l");
  for (WSCbase* o : {static_cast<WSCbase*>(form), static_cast<WSCbase*>(label)}) {
    auto* p = new WSCprocedure("del", WSEV_DELETE);
    p->setFunction(
        [](WSCbase* o) {
          ran.push_back(std::string(o->getInstanceName()) + ":" + o->getClassName());
          WSGFdestroyWindow(o);  // a delete from inside the deletion is left to it
        },
        "del");
    o->addProcedure(p);
  }
  WSGFdestroyWindow(form);
  // Delete procedures run from the parent down, unlike the notifications above. The full class
  // names show that they run before any destructor has started, since a virtual call from a base
  // destructor would name the base class. One entry per object shows that the nested
  // WSGFdestroyWindow did not start a second deletion.
  EXPECT_EQ(ran, (std::vector<std::string>{"f:WSCform", "l:WSCvlabel"}));
}

}  // namespace
