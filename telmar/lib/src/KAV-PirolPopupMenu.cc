// Popup menus: the menu object, its text and rules (MyPopupMenu, PirolPopupMenu), its clients
// and the popup cycle.
#include "telmar/KAV-PirolPopupMenu.h"

#include <memory>
#include <string_view>
#include <utility>

#include "platform/toolkit/font.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/timer.h"
#include "telmar/KAV-balloonhelp.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-wrapper.h"

namespace {

// The check timer: every millisecond while running, it asks `MyPopupMenu::check()` whether the
// cycle is over, and stops when it is.
class MyPopupMenuCheckTimer : public WSCvtimer {
 public:
  // Starts stopped; press_for() sets "running" when it accepts a press. "cont" keeps the timer
  // repeating, since one tick can't tell when the user is done.
  MyPopupMenuCheckTimer() : WSCvtimer(nullptr, "") {
    setPropertyV("running", false);
    setPropertyV("cont", true);
    setPropertyV("interval", 1L);
  }
  void onActivate() override {
    if (MyPopupMenu::check()) setPropertyV("running", false);
  }
};

// The menu that is up, or null. popup() sets it and refuses a second menu while it is set; close()
// and the destructor clear it.
WSChandle<MyPopupMenu> popuped_menu;
// True from the press that press_for() accepts until check() ends the cycle. It covers more than
// popuped_menu, which is still null while the prepopup function runs and null again once the menu
// has closed.
bool popuped_flag = false;
WSChandle<MyPopupMenuCheckTimer> checktimer;
// Button 1 or 3 was down at the last tick. check() counts a click when this is true and both
// buttons are up again.
bool pressed = false;
// Finished clicks in this cycle. The right click that opens the menu is number 1, so a count above
// 1 means that the user clicked again.
int n_click = 0;
// The button of the last press a client saw. The toolkit gives a move with no button held the
// target button 0, so the check reads the press's button here.
long press_button = 0;
// A release kept the menu open because it was on a submenu entry: the click only opened that
// submenu, and the check waits for the next one.
bool submenu_click = false;

// register_one() stores the menu as a WSCbase*, so the void* has to go back to that type before
// the downcast. Gives null for a null widget or one that no menu serves.
MyPopupMenu* server_of(WSCbase* widget) {
  auto* server = widget ? static_cast<WSCbase*>(widget->getUserData("PM-SERVER")) : nullptr;
  return static_cast<MyPopupMenu*>(server);
}

// A non-null mark for user data that is only tested for being set; it is never dereferenced.
void* const kOne = reinterpret_cast<void*>(1);

// The procedure is returned so that the caller can keep it in the widget's user data, where
// drop_procedure() finds it later.
WSCprocedure* add_internal(WSCbase* widget, const char* name, long trigger,
                           const char* function_name, WSCprocedureFunction function) {
  auto* p = new WSCprocedure(name, trigger);
  p->setFunction(function, function_name);
  p->setInternal(true);
  widget->addProcedure(p);
  return p;
}

// Removes and deletes the procedure kept under key on widget, when there is one.
void drop_procedure(WSCbase* widget, const char* key) {
  if (auto* p = static_cast<WSCprocedure*>(widget->getUserData(key))) widget->delProcedure(p);
  widget->setUserData(key, nullptr);
}

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  split(out, text, ",");
  return out;
}

// The name part of a menu item: between its first and second ":".
std::string name_of(const std::string& item) {
  // For "Copy:copy:1" the colons are at 4 and 9, so 9 - 4 - 1 = 4 characters are taken: "copy". An
  // item without a colon has an empty name, and with only one colon the name runs to the end.
  auto colon = item.find(':');
  if (colon == std::string::npos) return "";
  auto second = item.find(':', colon + 1);
  return item.substr(colon + 1, second == std::string::npos ? second : second - colon - 1);
}

// The row label under the pointer of list; -1 over none.
long row_under_pointer(WSClist* list) {
  // Without a widget argument the position is on the screen, the same system as the labels'
  // absolute rectangles. Hidden labels are skipped.
  short x = 0, y = 0;
  WSGIappMouse()->getMousePosition(&x, &y);
  for (long i = 0; i < list->getNum(); ++i) {
    WSCbase* label = list->getLabel(i);
    if (label && label->getVisible() && label->getAbsoluteRect().contains(x, y)) return i;
  }
  return -1;
}

// The check timer was deleted (only a test deletes it): no cycle is watched any more.
void forget_cycle(WSCbase*) {
  // press_for() refuses presses while popuped_flag is set, and only check() clears it otherwise.
  // Without this reset no menu would start a cycle after the timer is gone.
  popuped_flag = false;
  submenu_click = false;
  press_button = 0;
  pressed = false;
  n_click = 0;
}

// The setter and getter of the "client" property.
void set_client_property(WSCbase* object, const WSCvariant& value) {
  auto* menu = dynamic_cast<MyPopupMenu*>(object);
  if (!menu) return;
  auto* client = static_cast<WSCbase*>(value.getPointer());
  // Setting the same client again does nothing, which spares a redraw.
  if (client == menu->client()) return;
  menu->setClient(client);
  menu->redraw();
  menu->setWorkWSNclient(client);
}

WSCvariant get_client_property(WSCbase* object) {
  auto* menu = dynamic_cast<MyPopupMenu*>(object);
  if (!menu) return WSCvariant(static_cast<void*>(nullptr));
  void* ignored = nullptr;
  menu->getWorkWSNclient(&ignored);
  return WSCvariant(static_cast<void*>(menu->client()));
}

// The type server of "MyPopupMenu": the menu is its own class and "WSCpulldownMenuPopup".
class MyPopupMenuTypeServer : public WSCtypeServer {
 public:
  MyPopupMenuTypeServer()
      : WSCtypeServer("MyPopupMenu", MyPopupMenu_save, MyPopupMenu_load, MyPopupMenu_create,
                      MyPopupMenu_delete) {
    addParentClass("WSCpulldownMenuPopup");
  }
  // Answers for its own two class names with the object itself and leaves other names to the
  // parent's type server. The result is null when that server isn't registered.
  WSCbase* getParentClassPtr(const char* name, WSCbase* object) override {
    std::string_view n = name ? name : "";
    if (n == "WSCpulldownMenuPopup" || n == "MyPopupMenu") return object;
    if (WSCtypeServer* parent = WSCtypeServer::find("WSCpulldownMenuPopup"))
      return parent->getParentClassPtr(name, object);
    return nullptr;
  }
};

MyPopupMenuTypeServer MyPopupMenu_ins_dc;

// Ties the create handler to the life of one static object: it is set during static initialisation
// and cleared at destruction.
struct CreateHandler {
  CreateHandler() { WSCbase::setCreateHandler("MyPopupMenu", MyPopupMenu::createInstance); }
  ~CreateHandler() { WSCbase::setCreateHandler("MyPopupMenu", nullptr); }
} create_handler;

}  // namespace

// ---- The menu object -----------------------------------------------------------------------

MyPopupMenu::MyPopupMenu(WSCbase* parent, const char* name) : WSCpulldownMenuPopup(parent, name) {}

// Clears the traces the menu left outside itself: the popuped_menu handle, the mouse grab, and the
// marks and procedures on its clients. The procedures must go because their handlers look up the
// menu through "PM-SERVER".
MyPopupMenu::~MyPopupMenu() {
  if (popuped_menu.get() == this) popuped_menu.reset();
  // A menu deleted while it holds the grab gives it back.
  if (WSCbase* c = client_.get()) {
    release_grab(this, c);
    switch_off_outside(c);
  }
  for (const WSChandle<WSCbase>& h : clients_) {
    WSCbase* c = h.get();
    // A client may be deleted by now, or have been unregistered and taken by another menu. Its
    // marks then belong to that menu and stay.
    if (!c || server_of(c) != this) continue;
    // While this mark is set register_one() ignores the widget, so clearing it lets another menu
    // take the client.
    c->setUserData("PM-RGST", nullptr);
    c->setUserData("PM-SERVER", nullptr);
    for (const char* key : {"PM-BTNPRESS", "PM-BTNRELEASE", "PM-BTNMOVE", "PM-DELETE", "PM-PRESS"})
      drop_procedure(c, key);
  }
}

WSCclassInformation* MyPopupMenu::getClassInformation() {
  static WSCclassInformation info("MyPopupMenu", WSCpulldownMenuPopup::getClassInformation());
  // The lambda runs once, on the first call, so "client" is added a single time however often the
  // information is asked for.
  static const bool with_client = [] {
    info.addProperty(new WSCproperty("client", "void*", "the client widget",
                                     WSCvariant(static_cast<void*>(nullptr)), set_client_property,
                                     get_client_property));
    return true;
  }();
  (void)with_client;
  return &info;
}

// A null name counts as this class. Other names go up the chain of base classes.
WSCbase* MyPopupMenu::cast(const char* name) {
  if (!name || std::string_view(name) == "MyPopupMenu") return this;
  return WSCpulldownMenuPopup::cast(name);
}

WSCbase* MyPopupMenu::createInstance(WSCbase* parent, const char* name) {
  return new MyPopupMenu(parent, name);
}

void MyPopupMenu_save(WSCbase*) {}
void MyPopupMenu_load(WSCbase*) {}

WSCbase* MyPopupMenu_create(WSCbase* parent) {
  auto* menu = new MyPopupMenu(parent, "");
  menu->initialize();
  // Without a parent only a top-level object can exist, and the type is asked after initialize().
  // Callers must expect null here.
  if (!parent && !(menu->getObjectType() & WS_OBJECT_TOPLEVEL)) {
    delete menu;
    return nullptr;
  }
  return menu;
}

void MyPopupMenu_delete(WSCbase* object) { WSGFdestroyWindow(object); }

// The client is held by handle, so client() gives null once the widget is deleted, and the callers
// test for that.
void MyPopupMenu::setClient(WSCbase* client) { client_ = WSChandle<WSCbase>(client); }

PirolPopupMenu::PirolPopupMenu(WSCbase* parent) : MyPopupMenu(parent, "") {
  // The object is initialised within its constructor and the look is set afterwards.
  WSCpulldownMenuPopup::initialize();
  setPropertyV("menuItemHeight", 20L);
  // With no shadow, popup() adds no border to the size, unless the GUI policy makes it set the
  // thickness to 2.
  setShadowThickness(0);
  setPropertyV("foreColor", "#000000");
  setPropertyV("backColor", "#f2f2f2");
  setPropertyV("topShadowColor", "#a0a0a0");
  setPropertyV("bottomShadowColor", "#808040");
  setShadowType(4);
  setPropertyV("emboss", true);
  setPropertyV("font", 0L);
}

// ---- Items and rules ------------------------------------------------------------------------

void MyPopupMenu::setmenu(std::string text) {
  // Takes entries of the form label:name, separated by commas, and rebuilds the toolkit's item
  // text. "Open:open,SEP,Close:close" becomes " Open :open,SEPARATOR, Close :close". The labels
  // are kept by name, without the added spaces, for the interpreter that wants them.
  menumap_.clear();
  std::string items;
  for (const std::string& entry : split_commas(text)) {
    if (!items.empty()) items += ',';
    if (entry == "SEP" || entry == "SEPARATOR") {
      items += "SEPARATOR";
      continue;
    }
    auto colon = entry.find(':');
    // An entry without a colon is all label, since substr() then gets npos as its length. Its name
    // is empty, so choosing it runs nothing.
    std::string label = entry.substr(0, colon);
    std::string name = name_of(entry);
    items += " " + label + " :" + name;
    menumap_.emplace(name, label);
  }
  setPropertyV("menuItems", items);
}

void MyPopupMenu::add(const std::string& name, Rule rule) {
  // A rule without a name could never run: popdownAndExecute() does nothing for an item whose name
  // is empty.
  if (!name.empty()) rules_.emplace(name, std::move(rule));
}

// Kind 0 runs the procedures that the target has for this trigger. The addrule overloads differ in
// the kind they set, and _exec() reads just the fields belonging to that kind.
void MyPopupMenu::addrule(std::string name, WSCbase* target, long trigger) {
  Rule r;
  r.target = WSChandle<WSCbase>(target);
  // Tells a rule given no target from one whose target was deleted since, as the handle is null in
  // both cases. The first acts on the menu's client, the second runs nothing.
  r.has_target = target != nullptr;
  r.kind = 0;
  r.value = trigger;
  add(name, std::move(r));
}

// Kind 1 runs the target's procedure of that name, looked up when the rule runs and not here.
void MyPopupMenu::addrule(std::string name, WSCbase* target, std::string procedure) {
  Rule r;
  r.target = WSChandle<WSCbase>(target);
  r.has_target = target != nullptr;
  r.kind = 1;
  r.procedure = std::move(procedure);
  add(name, std::move(r));
}

// Kind 2 calls f with the target, or with the menu's client when no target was given.
void MyPopupMenu::addrule(std::string name, WSCbase* target, void (*f)(WSCbase*)) {
  Rule r;
  r.target = WSChandle<WSCbase>(target);
  r.has_target = target != nullptr;
  r.kind = 2;
  r.widget_function = f;
  add(name, std::move(r));
}

// Kind 3 selects a list row twice, as a double click would. The target must be the label of a row,
// because get_list() matches it against the list's labels.
void MyPopupMenu::addrule_listdoubleselect(std::string name, WSCbase* row_label) {
  Rule r;
  r.target = WSChandle<WSCbase>(row_label);
  r.has_target = row_label != nullptr;
  r.kind = 3;
  add(name, std::move(r));
}

// Kind 4, like 5 and 6, has no widget to act on, so it runs even when the client is gone.
void MyPopupMenu::addrule(std::string name, void (*f)()) {
  Rule r;
  r.kind = 4;
  r.function0 = f;
  add(name, std::move(r));
}

// The menu keeps the bare pointer and never frees it. What it points to must stay alive as long as
// the rule can run, including the 10 ms delay after a choice.
void MyPopupMenu::addrule(std::string name, void (*f)(void*), void* a) {
  Rule r;
  r.kind = 5;
  r.function1 = f;
  r.first = a;
  add(name, std::move(r));
}

void MyPopupMenu::addrule(std::string name, void (*f)(void*, void*), void* a, void* b) {
  Rule r;
  r.kind = 6;
  r.function2 = f;
  r.first = a;
  r.second = b;
  add(name, std::move(r));
}

void MyPopupMenu::rule_sensitive(std::string name, unsigned char on) {
  long number = 0;
  for (const std::string& item : split_commas(getPropertyV("menuItems").getString())) {
    // Separators take no number in setItemSensitive(). In " Open :open,SEPARATOR, Close :close"
    // the item "close" is number 1, not 2.
    if (item == "SEPARATOR") continue;
    if (name_of(item) == name) setItemSensitive(number, on != 0);
    ++number;
  }
}

void MyPopupMenu::sensitive_all(unsigned char on) {
  long number = 0;
  // The number grows only for real items, by the same count as in rule_sensitive().
  for (const std::string& item : split_commas(getPropertyV("menuItems").getString()))
    if (item != "SEPARATOR") setItemSensitive(number++, on != 0);
}

// press_for() calls f before the menu comes up, so f can still change items or their sensitivity.
// That happens for clients added with regist(); registerClient() alone doesn't lead there.
void MyPopupMenu::set_prepopup_function(void (*f)(WSCbase*, void*), void* argument) {
  prepopup_ = f;
  prepopup_argument_ = argument;
}

// The interpreter gets the client and the item's name when a chosen item has no rule. If the form
// with the label is set as well, both are called, this one first.
void MyPopupMenu::set_unknownrule_interpreter_function(void (*f)(WSCbase*, std::string)) {
  interpreter_ = f;
}

void MyPopupMenu::set_unknownrule_interpreter_function(
    void (*f)(WSCbase*, std::string, std::string)) {
  interpreter_label_ = f;
}

// Tells whether a cycle is running, not whether a menu is visible. The balloon help asks this to
// stay away meanwhile.
bool MyPopupMenu::now_popuped() { return popuped_flag; }

// Leaves the client and the selection alone, because popdownAndExecute() still needs both after
// closing.
void MyPopupMenu::close() {
  if (popuped_menu.get() == this) popuped_menu.reset();
  popped_ = false;
  setVisible(false);
}

long MyPopupMenu::popdownAndExecute() {
  // An interpreter function may delete the menu, so members are touched after such a call only
  // while this handle is set.
  WSChandle<MyPopupMenu> self = handle<MyPopupMenu>();
  close();
  std::string name = getProcName();
  // execute_ is false when a key closed the menu or the button was found released during a drag.
  // The menu then closes without running its item.
  if (execute_ && getItemSelected() && !name.empty()) {
    if (auto it = rules_.find(name); it != rules_.end()) {
      // The rule runs later, when this menu and its rules may be gone, so the timer gets its own
      // copy, which _exec() deletes.
      auto* copy = new Rule(it->second);
      if (!copy->has_target) {
        copy->target = client_;
        // Only kinds 0 to 3 act on a widget. Marking the others too would make _exec() drop them
        // whenever the client is deleted during the delay.
        copy->has_target = copy->kind <= 3;
      }
      set_timer(_exec, copy, 10);
    } else {
      WSCbase* c = client();
      if (interpreter_) interpreter_(c, name);
      if (self && interpreter_label_) {
        // Looks up the label as it was passed to setmenu(). An unknown name gives an empty label.
        auto label = menumap_.find(name);
        interpreter_label_(c, label == menumap_.end() ? std::string() : label->second, name);
      }
    }
  }
  if (!self) return 0;
  // A selection left over would make the next first release look like a choice, and the menu would
  // close instead of staying open.
  clearSelected();
  client_.reset();
  return 0;
}

// Closes without running anything, for when the client is gone or going.
long MyPopupMenu::popdown() {
  close();
  clearSelected();
  client_.reset();
  return 0;
}

void MyPopupMenu::_exec(void* data) {
  // Takes ownership of the copy made in popdownAndExecute(), so it is freed on every return path.
  std::unique_ptr<Rule> rule(static_cast<Rule*>(data));
  WSCbase* target = rule->target.get();
  // A rule that acts on a widget runs nothing once that widget is gone.
  if (rule->has_target && !target) return;
  switch (rule->kind) {
    case 0:
      if (target) target->execProcedure(rule->value);
      break;
    case 1:
      if (target) target->execProcedure(rule->procedure.c_str());
      break;
    case 2:
      if (rule->widget_function) rule->widget_function(target);
      break;
    case 3: {
      int row = 0;
      if (WSClist* list = target ? get_list(target, row) : nullptr) {
        // Handlers of the selection may read the target button, which could still be the right one
        // from the menu click; the row is to be selected as with the left button.
        WSGIappMouse()->setTargetBtn(WS_MOUSE_BTN1);
        WSChandle<WSClist> alive(list);
        ListWrapper(list).select(row);
        // The first selection can run handlers that delete the list, so the second is made only if
        // the handle is still set.
        if (alive) ListWrapper(list).select(row);
      }
      break;
    }
    case 4:
      if (rule->function0) rule->function0();
      break;
    case 5:
      if (rule->function1) rule->function1(rule->first);
      break;
    case 6:
      if (rule->function2) rule->function2(rule->first, rule->second);
      break;
  }
}

// ---- Clients ----------------------------------------------------------------------------------

void MyPopupMenu::add_client_procedures(WSCbase* widget, bool recursive) {
  // A client handles its events itself, while a part gets the handlers that pass them up. The
  // procedure names are the same for both, so pass_up() can run the parent's by name at each
  // level. The user data keys keep the pointers for removal.
  widget->setUserData("PM-BTNPRESS",
                      add_internal(widget, "PM_btn_press", WSEV_MOUSE_PRESS,
                                   recursive ? "_on_btn_press_recursive" : "_on_btn_press",
                                   recursive ? _on_btn_press_recursive : _on_btn_press));
  widget->setUserData("PM-BTNRELEASE",
                      add_internal(widget, "PM_btn_release", WSEV_MOUSE_RELEASE,
                                   recursive ? "_on_btn_release_recursive" : "_on_btn_release",
                                   recursive ? _on_btn_release_recursive : _on_btn_release));
  widget->setUserData("PM-BTNMOVE",
                      add_internal(widget, "PM_btn_move", WSEV_MOUSE_MOVE,
                                   recursive ? "_on_btn_move_recursive" : "_on_btn_move",
                                   recursive ? _on_btn_move_recursive : _on_btn_move));
  widget->setUserData("PM-DELETE",
                      add_internal(widget, "PM_idelete", WSEV_DELETE, "_on_delete", _on_delete));
}

long MyPopupMenu::registerClient(WSCbase* widget, unsigned char recursive) {
  // The widget itself is a full client, even when recursive is set; only its children become
  // parts.
  register_one(widget, recursive != 0, false);
  return 0;
}

long MyPopupMenu::_registerClient(WSCbase* widget, unsigned char recursive) {
  // Registers the widget as a part, whose events go up to its parent.
  register_one(widget, recursive != 0, true);
  return 0;
}

void MyPopupMenu::register_one(WSCbase* widget, bool recursive, bool part) {
  // A widget has one menu at a time. Registering it again, with this or another menu, is ignored
  // until it is unregistered.
  if (!widget || widget->getUserData("PM-RGST")) return;
  clients_.emplace_back(widget);
  widget->setUserData("PM-RGST", kOne);
  // Stored as WSCbase* because server_of() reads it back as that type.
  widget->setUserData("PM-SERVER", static_cast<WSCbase*>(this));
  add_client_procedures(widget, part);
  if (recursive) register_parts(widget);
}

void MyPopupMenu::register_parts(WSCbase* widget) {
  // Lets unregisterClient() know that it must go down to the children as well. Only children that
  // exist now are registered; ones added later are not.
  widget->setUserData("PM-RECURSIVE", kOne);
  for (WSCbase* child : widget->getChildren())
    if (child->getObjectType() & WS_OBJECT_VISUAL) _registerClient(child, 1);
}

void MyPopupMenu::unregisterClient(WSCbase* widget) {
  if (!widget) return;
  // Handles of widgets deleted meanwhile are swept out on the same pass.
  std::erase_if(clients_, [&](const WSChandle<WSCbase>& h) { return !h || h.get() == widget; });
  // A widget served by another menu keeps its marks and procedures.
  if (!widget->getUserData("PM-RGST") || server_of(widget) != this) return;
  widget->setUserData("PM-RGST", nullptr);
  widget->setUserData("PM-SERVER", nullptr);
  for (const char* key : {"PM-BTNPRESS", "PM-BTNRELEASE", "PM-BTNMOVE", "PM-DELETE"})
    drop_procedure(widget, key);
  if (widget->getUserData("PM-RECURSIVE")) {
    widget->setUserData("PM-RECURSIVE", nullptr);
    for (WSCbase* child : widget->getChildren())
      if (child->getObjectType() & WS_OBJECT_VISUAL) unregisterClient(child);
  }
}

void MyPopupMenu::regist(WSCbase* widget) {
  if (!widget) return;
  // Added ahead of the registerClient() procedures. This one starts the cycle and runs the
  // prepopup function; the "PM_btn_press" one brings the menu up.
  widget->setUserData("PM-PRESS",
                      add_internal(widget, "new_ep", WSEV_MOUSE_PRESS, "_on_press", _on_press));
  registerClient(widget, 0);
}

void MyPopupMenu::regist(WSClist* list) {
  if (!list) return;
  // The client is the list's scroll frame, not the list, and the frame's visual children become
  // its parts.
  WSCbase* frame = list->getScrFrame();
  regist(frame);
  // The rows take the presses over them; registered as its parts, they pass them on.
  register_parts(frame);
}

// Goes up from widget to the nearest list, then looks for widget among its row labels. The list
// itself or another widget inside it gives null, and row is then left unchanged.
WSClist* MyPopupMenu::get_list(WSCbase* widget, int& row) {
  WSClist* list = nullptr;
  for (WSCbase* o = widget; o && !list; o = o->getParent())
    if (WSCbase* l = o->cast("WSClist")) list = static_cast<WSClist*>(l);
  if (!list) return nullptr;
  bool found = false;
  for (long i = 0; i < list->getNum(); ++i)
    if (list->getLabel(i) == widget) {
      row = static_cast<int>(i);
      found = true;
    }
  return found ? list : nullptr;
}

// ---- The popup cycle ----------------------------------------------------------------------------

void MyPopupMenu::_on_press(WSCbase* widget) { press_for(widget, widget); }

void MyPopupMenu::press_for(WSCbase* client, WSCbase* pressed_widget) {
  // Noted before the tests below, so a press that starts no cycle is still seen by check(): a left
  // press on a client during a cycle makes it close the menu.
  press_button = WSGIappMouse()->getTargetBtn();
  MyPopupMenu* current = popuped_menu.get();
  // Refuses a press while another client's menu is up, while a cycle is running, or with a button
  // other than the right one.
  if ((current && current->client() != client) || popuped_flag ||
      WSGIappMouse()->getTargetBtn() != WS_MOUSE_BTN3)
    return;
  MyPopupMenu* menu = server_of(client);
  if (!menu) return;
  // The prepopup function is free to delete the menu or either widget, so all three are held by
  // handle and tested after the call.
  WSChandle<MyPopupMenu> alive = menu->handle<MyPopupMenu>();
  WSChandle<WSCbase> alive_client(client), alive_pressed(pressed_widget);
  if (menu->prepopup_) menu->prepopup_(client, menu->prepopup_argument_);
  if (!alive || !alive_client || !alive_pressed) return;
  int row = 0;
  WSClist* list = get_list(pressed_widget, row);
  // When the press was on the list and not on a row label, the row is found by the pointer's
  // position. A press below the last row selects nothing.
  if (!list && (list = dynamic_cast<WSClist*>(pressed_widget))) {
    row = static_cast<int>(row_under_pointer(list));
    if (row < 0) list = nullptr;
  }
  // The row is selected from a timer, after this handler has returned. The callback owns the
  // structure.
  if (list) set_timer(_select_list_callback, new listselectinfo_t{WSChandle<WSClist>(list), row}, 1);
  // One timer serves all cycles. It is made on first use, and again if it was deleted.
  if (!checktimer) {
    auto* timer = new MyPopupMenuCheckTimer;
    timer->addDeleteNotification(forget_cycle);
    checktimer = WSChandle<MyPopupMenuCheckTimer>(timer);
  }
  balloonhelp_close();
  // From here on a key press closes the menu; check() puts the default hook back at the end of the
  // cycle.
  WSGIappKeyboard()->setGlobalKeyHook(globalkeyhook);
  checktimer->setPropertyV("running", true);
  popuped_flag = true;
}

void MyPopupMenu::_select_list_callback(void* data) {
  std::unique_ptr<listselectinfo_t> info(static_cast<listselectinfo_t*>(data));
  // Rows may have gone in the meantime, so the number is tested against the current count.
  if (WSClist* list = info->list.get(); list && info->row < list->getNum())
    ListWrapper(list).select(info->row);
}

void MyPopupMenu::_on_btn_press(WSCbase* widget) {
  press_button = WSGIappMouse()->getTargetBtn();
  MyPopupMenu* menu = server_of(widget);
  // popped_ keeps a second press from opening the menu again before it has closed.
  if (popuped_menu || WSGIappMouse()->getTargetBtn() != WS_MOUSE_BTN3 || !menu ||
      !widget->getSensitive() || menu->popped_)
    return;
  widget->setUserData("PM-POPUP", kOne);
  menu->popped_ = true;
  // The client's own handlers drive the open menu, so it must also get mouse events outside its
  // area. Each setting is switched on only if it was off, and marked, so that switch_off_outside()
  // undoes just these and leaves the client's own settings as they were.
  if (WSCbase* nw = widget->cast("WSCnwbase")) {
    if (!nw->getOutSideMousePress()) {
      nw->setOutSideMousePress(true);
      nw->setVariantData("OSMP-ch", 1);
    }
    if (!nw->getOutSideMouseMove()) {
      nw->setOutSideMouseMove(true);
      nw->setVariantData("OSMM-ch", 1);
    }
    if (!nw->getOutSideMouseRelease()) {
      nw->setOutSideMouseRelease(true);
      nw->setVariantData("OSMR-ch", 1);
    }
    if (!nw->getMouseGrabed()) {
      nw->setMouseGrabed(true);
      nw->setVariantData("MG-ch", 1);
    }
  }
  // The client must be known before the menu is up, since check() and the key hook reach the
  // release handler through it.
  menu->setClient(widget);
  if (menu->popup() != -1) widget->setUserData("WS-PM-POPUPED", kOne);
}

long MyPopupMenu::popup() {
  if (popuped_menu) return -1;
  popuped_menu = handle<MyPopupMenu>();
  execute_ = true;
  WSChandle<MyPopupMenu> self = popuped_menu;
  onActivate();
  // onActivate() may delete the menu; nothing of it may be touched then.
  if (!self) return 0;
  short x = 0, y = 0;
  WSGIappMouse()->getMousePosition(&x, &y);
  const bool thick = WSGIappDev()->getGuiPolicy() & 2;
  if (thick) setShadowThickness(2);
  const long t = getShadowThickness();
  const WSDfont* font = WSGIappFontSet()->getFont(getFontNo());
  const long space = WSGIappFontSet()->getStringWidth(getFontNo(), " ");
  std::size_t longest = 0;
  // With a thickness of 2, item height 20, three items and one separator in the thick style, the
  // height is 4 + 3 * 20 + (4 + 4) = 72.
  long width = 0, height = 2 * t;
  bool submenu = false;
  for (const Item& item : getItems()) {
    if (item.separator) {
      height += 2 * t + (thick ? 4 : 0);
    } else {
      submenu = submenu || item.submenu;
      height += getItemHeight();
    }
    if (item.label.size() > longest) {
      longest = item.label.size();
      width = 4 * t + font->getStringWidth(item.label.c_str()) + space;
    }
  }
  if (submenu) width += 30;
  const long screen_w = WSGIappDev()->getWidth(), screen_h = WSGIappDev()->getHeight();
  // Normally 3 pixels right of the pointer, else wholly to its left: on a screen 1000 wide, x =
  // 950 and width 100 give 950 - 100 - 1 = 849.
  long at_x = x + width > screen_w ? x - width - 1 : x + 3;
  // A menu too tall for the space below moves up just enough: with height 72 on a screen 800 high,
  // y = 750 becomes 728.
  long at_y = y + height > screen_h ? screen_h - height : static_cast<long>(y);
  setPropertyV("x", at_x);
  setPropertyV("y", at_y);
  setPropertyV("width", width);
  setPropertyV("height", height);
  setVisible(true);
  return 0;
}

void MyPopupMenu::_on_btn_move(WSCbase* widget) {
  MyPopupMenu* menu = server_of(widget);
  if (!menu) return;
  // Before the menu holds the grab, a move without the right button means the button went up
  // unnoticed, so nothing may run. Once the grab is held, moves without a button are normal.
  if (!menu->grab_held_ && WSGIappMouse()->getTargetBtn() != WS_MOUSE_BTN3) {
    menu->execute_ = false;
    return;
  }
  if (widget->getUserData("PM-POPUP")) {
    menu->setAbsoluteDraw(true);
    menu->draw();
  }
}

// Gives back the grab and the modal client the menu took when it stayed open.
void MyPopupMenu::release_grab(MyPopupMenu* menu, WSCbase* widget) {
  // Makes a second call harmless; the release, the deletion of the client and the destructor can
  // all come here.
  if (!menu->grab_held_) return;
  WSDdev* dev = widget->cast("WSCnwbase") ? widget->getParentDev() : widget->getdev();
  if (!dev) return;
  // The saved modal client is held by handle, so null is set if it was deleted while the menu was
  // open.
  WSGIappDev()->setModalClient(menu->saved_modal_.get());
  bool off = false;
  dev->setValue(WSD_MOUSE_GRAB, &off);
  menu->grab_held_ = false;
}

// Switches off the outside-mouse settings and the grab the menu switched on.
void MyPopupMenu::switch_off_outside(WSCbase* widget) {
  WSCbase* nw = widget->cast("WSCnwbase");
  if (!nw) return;
  // A mark of 1 says that _on_btn_press() switched this on. It goes back to 0, so a repeated call
  // doesn't touch a setting the client has made since.
  if (nw->getVariantData("OSMP-ch").getLong() == 1) {
    nw->setOutSideMousePress(false);
    nw->setVariantData("OSMP-ch", 0);
  }
  if (nw->getVariantData("OSMM-ch").getLong() == 1) {
    nw->setOutSideMouseMove(false);
    nw->setVariantData("OSMM-ch", 0);
  }
  if (nw->getVariantData("OSMR-ch").getLong() == 1) {
    nw->setOutSideMouseRelease(false);
    nw->setVariantData("OSMR-ch", 0);
  }
  if (nw->getVariantData("MG-ch").getLong() == 1) {
    nw->setMouseGrabed(false);
    nw->setVariantData("MG-ch", 0);
  }
}

void MyPopupMenu::_on_btn_release(WSCbase* widget) {
  MyPopupMenu* menu = server_of(widget);
  // Besides the client's own release event, check() and the key hook call this, so the menu may
  // already be closed.
  if (!menu || !menu->getVisible()) return;
  if (!menu->grab_held_ && WSGIappMouse()->getTargetBtn() != WS_MOUSE_BTN3) return;
  // Dragging to an item and releasing there skips this branch and runs the item at once. Otherwise
  // the grab is taken, and a later click comes in with grab_held_ set.
  if (!menu->grab_held_ && !menu->getItemSelected()) {
    // The first release of a plain right click: the menu stays open and takes the input.
    WSDdev* dev = widget->cast("WSCnwbase") ? widget->getParentDev() : widget->getowndev();
    if (!dev) return;
    // Saved before it is replaced, for release_grab() to restore.
    menu->saved_modal_ = WSChandle<WSCbase>(WSGIappDev()->getModalClient());
    WSGIappDev()->setModalClient(widget);
    bool on = true;
    dev->setValue(WSD_MOUSE_GRAB, &on);
    menu->grab_held_ = true;
    if (WSCbase* nw = widget->cast("WSCnwbase")) nw->setMouseGrabed(true);
    return;
  }
  // A click on a submenu entry opens that submenu; the menu stays open for the next click.
  if (menu->grab_held_ && menu->execute_) {
    menu->draw();
    if (menu->getOnSubmenuEntry()) {
      submenu_click = true;
      return;
    }
  }
  release_grab(menu, widget);
  if (widget->getUserData("PM-POPUP")) {
    switch_off_outside(widget);
    // The marks and the grab are cleared before popdownAndExecute(), which may call an interpreter
    // that deletes widgets.
    widget->setUserData("WS-PM-POPUPED", nullptr);
    menu->popdownAndExecute();
  }
}

void MyPopupMenu::_on_delete(WSCbase* widget) {
  MyPopupMenu* menu = server_of(widget);
  if (!menu) return;
  // The client of the menu that is up goes: the grab, the modal client and the outside-mouse
  // settings go back, and the menu closes without running anything.
  if (popuped_menu.get() == menu && menu->client() == widget) {
    release_grab(menu, widget);
    switch_off_outside(widget);
    menu->popdown();
  }
  // Comes after the popdown, which still needs the client's marks and settings.
  menu->unregisterClient(widget);
}

// Passes an event of a registered part up to its parent when the same menu serves both. A press
// on a part of a client registered with regist first does what that client's own press does,
// with the part as what was pressed (a list's row).
void MyPopupMenu::pass_up(WSCbase* widget, const char* procedure, bool press) {
  MyPopupMenu* menu = server_of(widget);
  WSCbase* parent = widget->getParent();
  // Ends the chain at a parent that this menu doesn't serve.
  if (!menu || !parent || server_of(parent) != menu) return;
  WSCbase* top = parent;
  while (top->getParent() && server_of(top->getParent()) == menu) top = top->getParent();
  WSChandle<WSCbase> alive(parent);
  // If the parent is a part too, its handler comes here again with itself as the pressed widget.
  // press_for() then returns at once, because popuped_flag is already set, so the row found first
  // is kept.
  if (press && top->getUserData("PM-PRESS")) press_for(top, widget);
  if (alive) parent->execProcedure(procedure);
}

void MyPopupMenu::_on_btn_press_recursive(WSCbase* widget) {
  pass_up(widget, "PM_btn_press", true);
}
void MyPopupMenu::_on_btn_release_recursive(WSCbase* widget) {
  pass_up(widget, "PM_btn_release", false);
}
void MyPopupMenu::_on_btn_move_recursive(WSCbase* widget) {
  pass_up(widget, "PM_btn_move", false);
}

bool MyPopupMenu::check() {
  // While a button is held nothing is decided; the click counts when it is released.
  if (WSGIappMouse()->getMouseStatus() & (WS_MOUSE_BTN1 | WS_MOUSE_BTN3)) {
    pressed = true;
    return false;
  }
  if (pressed) {
    pressed = false;
    ++n_click;
  }
  // After the opening right click n_click is 1 and press_button is button 3, so the menu stays.
  // The next click makes 2 and goes to the release handler as a choice or a dismissal. A press of
  // another button on a client does so without waiting for the count.
  if (n_click > 1 || press_button != WS_MOUSE_BTN3) {
    if (MyPopupMenu* menu = popuped_menu.get()) {
      if (WSCbase* c = menu->client())
        _on_btn_release(c);
      else
        menu->popdown();
    }
  }
  if (std::exchange(submenu_click, false)) {
    // The click on the submenu entry is taken back: the count returns to that of an open menu, and
    // the next click makes it 2 again.
    n_click = 1;
    press_button = WS_MOUSE_BTN3;
  }
  // Goes on while the menu is up. A cycle whose menu never came up also ends here, once the
  // buttons are released.
  if (popuped_menu) return false;
  WSGIappKeyboard()->setGlobalKeyHook(get_default_keyhook());
  pressed = false;
  n_click = 0;
  press_button = 0;
  popuped_flag = false;
  return true;
}

long MyPopupMenu::globalkeyhook(long, unsigned char key_pressed) {
  // Only the press of a key counts, not its release.
  if (!key_pressed) return 1;
  if (MyPopupMenu* menu = popuped_menu.get()) {
    // Must be set before the release handler runs, or the item under the pointer would be
    // executed.
    menu->execute_ = false;
    if (WSCbase* c = menu->client())
      _on_btn_release(c);
    else
      menu->popdown();
  }
  return 1;
}
