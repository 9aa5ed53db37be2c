// KAV-PirolPopupMenu: rule-driven popup menus and their client widgets.
//
// A MyPopupMenu's items come from one text ("label:name" entries, "SEP" or "SEPARATOR" for a
// line); each name may be bound to a rule: run procedures of a widget, call a function, or
// double-select a list row. A right press on a registered client pops the menu up at the
// pointer; the user chooses by dragging with the button held, or after a plain right click by a
// second click, which closes it; any key or a click on no item closes it without running
// anything. A submenu ("label:{" entries "}") opens beside its entry when the pointer comes onto
// the entry; a click on the entry keeps the menu open, and choosing one of the submenu's items
// closes the whole menu. The chosen rule runs 10 ms after the menu closed, never inside the mouse
// event.
//
// Per client (user data): "PM-RGST", "PM-SERVER" (the menu), the procedures under "PM-BTNPRESS",
// "PM-BTNRELEASE", "PM-BTNMOVE", "PM-DELETE", "PM-PRESS", and "PM-RECURSIVE", "PM-POPUP",
// "WS-PM-POPUPED"; on the client itself the outside-mouse and grab settings the menu switched on
// ("OSMP-ch", "OSMM-ch", "OSMR-ch", "MG-ch"). Rules and pending steps hold their widgets weakly: a
// rule whose widget is gone runs nothing. A client deleted while its menu holds the grab gives
// the grab and the modal client back and closes the menu without running anything. GUI thread
// only.
#ifndef TELMAR_KAV_PIROLPOPUPMENU_H
#define TELMAR_KAV_PIROLPOPUPMENU_H

#include <map>
#include <string>
#include <vector>

#include "platform/toolkit/list.h"
#include "platform/toolkit/menu.h"

// A deferred selection of a list row.
struct listselectinfo_t {
  WSChandle<WSClist> list;
  long row;
};

class MyPopupMenu : public WSCpulldownMenuPopup {
 public:
  // One rule. A rule given a null widget acts on the menu's client when it runs.
  struct Rule {
    WSChandle<WSCbase> target;
    bool has_target = false;  // a widget was given (or the client filled in)
    int kind = 0;
    long value = 0;
    std::string procedure;
    void (*widget_function)(WSCbase*) = nullptr;
    void (*function0)() = nullptr;
    void (*function1)(void*) = nullptr;
    void (*function2)(void*, void*) = nullptr;
    void* first = nullptr;
    void* second = nullptr;
  };

  MyPopupMenu(WSCbase* parent, const char* name);
  ~MyPopupMenu() override;
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  WSCbase* cast(const char* name) override;
  // Hooks of the "client" property; they do nothing.
  virtual void setWorkWSNclient(void*) {}
  virtual void getWorkWSNclient(void**) {}
  static WSCbase* createInstance(WSCbase* parent, const char* name);

  // ---- Items and rules ----------------------------------------------------------------------
  // Sets the items: entries split at ",", "SEP"/"SEPARATOR" a separator, else label ":" name
  // (shown as " label "), and fills the menu map (name to its first label). Rules stay.
  void setmenu(std::string text);
  // Rules; a name already bound, or an empty name, is ignored.
  void addrule(std::string name, WSCbase* target, long trigger);         // run procedures of trigger
  void addrule(std::string name, WSCbase* target, std::string procedure);  // run procedure by name
  void addrule(std::string name, WSCbase* target, void (*f)(WSCbase*));
  void addrule_listdoubleselect(std::string name, WSCbase* row_label);
  void addrule(std::string name, void (*f)());
  void addrule(std::string name, void (*f)(void*), void* a);
  void addrule(std::string name, void (*f)(void*, void*), void* a, void* b);
  // The sensitivity of every item named name / of every item.
  void rule_sensitive(std::string name, unsigned char on);
  void sensitive_all(unsigned char on);
  // Called with (client, argument) before the menu pops up for a client registered by regist.
  void set_prepopup_function(void (*f)(WSCbase*, void*), void* argument);
  // Called for a chosen name without a rule: with (client, name), then with (client, label, name).
  void set_unknownrule_interpreter_function(void (*f)(WSCbase*, std::string));
  void set_unknownrule_interpreter_function(void (*f)(WSCbase*, std::string, std::string));
  std::map<std::string, std::string>* get_menumap() { return &menumap_; }
  WSCbase* client() const { return client_.get(); }
  void setClient(WSCbase* client);

  // Whether a popup cycle of a client registered by regist is on.
  static bool now_popuped();
  // Closes the menu and, unless a key or another button cancelled it, runs the chosen item's
  // rule 10 ms later (or the interpreters). 0.
  long popdownAndExecute();
  // Closes the menu, running nothing. 0.
  long popdown();
  // Runs a rule copy and deletes it.
  static void _exec(void* rule);

  // ---- Clients and the popup cycle --------------------------------------------------------------
  long registerClient(WSCbase* widget, unsigned char recursive);
  long _registerClient(WSCbase* widget, unsigned char recursive);
  void unregisterClient(WSCbase* widget);
  // Registers widget with the prepopup call, the row selection, the check timer and the key hook.
  void regist(WSCbase* widget);
  // Registers the list with its rows (a "PiroListLabel" row added later joins at its first right
  // press): a right press on a row selects it 1 ms later.
  void regist(WSClist* list);
  // The list of which widget is a row label, with the row; null when none.
  static WSClist* get_list(WSCbase* widget, int& row);
  // Lays the menu out at the pointer and shows it; -1 when a menu is up already, else 0.
  long popup();
  // One step of the check timer: true when the cycle is over.
  static bool check();
  // A key pressed while a menu is up closes it without running anything; the key goes on (1).
  static long globalkeyhook(long key, unsigned char pressed);

  static void _on_press(WSCbase* widget);
  static void _on_btn_press(WSCbase* widget);
  static void _on_btn_release(WSCbase* widget);
  static void _on_btn_move(WSCbase* widget);
  static void _on_delete(WSCbase* widget);
  static void _on_btn_press_recursive(WSCbase* widget);
  static void _on_btn_release_recursive(WSCbase* widget);
  static void _on_btn_move_recursive(WSCbase* widget);
  static void _select_list_callback(void* info);

  bool popped() const { return popped_; }
  bool grab_held() const { return grab_held_; }
  bool execute() const { return execute_; }

 private:
  void add_client_procedures(WSCbase* widget, bool recursive);
  // Registers widget (a part passing its events up, or a client), and its parts when recursive.
  void register_one(WSCbase* widget, bool recursive, bool part);
  void register_parts(WSCbase* widget);
  static void press_for(WSCbase* client, WSCbase* pressed);
  static void pass_up(WSCbase* widget, const char* procedure, bool press);
  static void release_grab(MyPopupMenu* menu, WSCbase* widget);
  static void switch_off_outside(WSCbase* widget);
  void add(const std::string& name, Rule rule);
  void close();

  std::vector<WSChandle<WSCbase>> clients_;
  WSChandle<WSCbase> saved_modal_;
  WSChandle<WSCbase> client_;
  bool popped_ = false, grab_held_ = false, execute_ = false;
  std::map<std::string, Rule> rules_;
  std::map<std::string, std::string> menumap_;
  void (*prepopup_)(WSCbase*, void*) = nullptr;
  void* prepopup_argument_ = nullptr;
  void (*interpreter_)(WSCbase*, std::string) = nullptr;
  void (*interpreter_label_)(WSCbase*, std::string, std::string) = nullptr;
};

// The menu with the library's colours and metrics: items 20 px high, no frame, black on
// "#f2f2f2", font 0.
class PirolPopupMenu : public MyPopupMenu {
 public:
  explicit PirolPopupMenu(WSCbase* parent);
};

void MyPopupMenu_save(WSCbase* object);
void MyPopupMenu_load(WSCbase* object);
WSCbase* MyPopupMenu_create(WSCbase* parent);
void MyPopupMenu_delete(WSCbase* object);

#endif  // TELMAR_KAV_PIROLPOPUPMENU_H
