// The toolkit's objects: `WSCbase`, the root of every widget, timer and dialog, with its instance
// name, its place in the object tree, its properties, variant and user data and procedures; the
// class records (class information, properties of a class, type servers) and the class registry
// by name; weak handles and the deletion of objects.
//
// Deleting an object (`delete`, or `WSGFdestroyWindow`) runs its WSEV_DELETE procedures, deletes
// its children, empties every weak handle to it, drops the toolkit's pending work for it (queued
// posts, timers) and tells whoever asked to be told. Its procedures never run again; a run of its
// procedures in progress stops before the next one.
#ifndef PLATFORM_TOOLKIT_OBJECT_H
#define PLATFORM_TOOLKIT_OBJECT_H

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/procedure.h"
#include "platform/toolkit/variant.h"

class WSCbase;
class WSDdev;

// A point and a rectangle in pixels.
struct WSCpoint {
  short x = 0, y = 0;
};
struct WSCrect {
  short x = 0, y = 0, width = 0, height = 0;
  bool contains(long px, long py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

// Bits of `WSCbase::getObjectType()`.
enum {
  WS_OBJECT_TOPLEVEL = 1,  // may exist without a parent: windows, dialogs, timers, popup menus
  WS_OBJECT_VISUAL = 2,    // a visual widget that takes pointer events
};

// A property that a class declares: its type and description (kept for tools), its default, and
// an optional setter and getter that replace the plain storing and reading of the value.
class WSCproperty {
 public:
  using Setter = void (*)(WSCbase* object, const WSCvariant& value);
  using Getter = WSCvariant (*)(WSCbase* object);

  WSCproperty(const char* name, const char* type, const char* description,
              WSCvariant default_value = WSCvariant(), Setter setter = nullptr,
              Getter getter = nullptr);

  const char* getName() const { return name_.c_str(); }
  const char* getType() const { return type_.c_str(); }
  const char* getDescription() const { return description_.c_str(); }
  const WSCvariant& getDefault() const { return default_; }
  Setter getSetter() const { return setter_; }
  Getter getGetter() const { return getter_; }

 private:
  std::string name_, type_, description_;
  WSCvariant default_;
  Setter setter_;
  Getter getter_;
};

// The record of one class: its name, its parent class and the properties it declares. Each class
// makes its record once per process and keeps it.
class WSCclassInformation {
 public:
  WSCclassInformation(const char* name, WSCclassInformation* parent);
  WSCclassInformation(const WSCclassInformation&) = delete;
  WSCclassInformation& operator=(const WSCclassInformation&) = delete;

  const char* getClassName() const { return name_.c_str(); }
  WSCclassInformation* getParent() const { return parent_; }
  // Whether this class is `name` or derives from it.
  bool isA(const char* name) const;
  // Adds a property; the record owns it. A later one of the same name replaces the earlier.
  void addProperty(WSCproperty* property);
  // The property `name` of this class or the nearest ancestor declaring it; null when none does.
  const WSCproperty* findProperty(const std::string& name) const;

 private:
  std::string name_;
  WSCclassInformation* parent_;
  std::map<std::string, std::unique_ptr<WSCproperty>> properties_;
};

// A type server: how a tool makes and deletes objects of a user class by its type name. It
// registers itself under its type for its lifetime. Save and load handlers are kept, never called.
class WSCtypeServer {
 public:
  using Handler = void (*)(WSCbase*);
  using CreateHandler = WSCbase* (*)(WSCbase* parent);

  WSCtypeServer(const char* type, Handler save, Handler load, CreateHandler create,
                Handler destroy);
  virtual ~WSCtypeServer();
  WSCtypeServer(const WSCtypeServer&) = delete;
  WSCtypeServer& operator=(const WSCtypeServer&) = delete;

  const char* getType() const { return type_.c_str(); }
  void addParentClass(const char* name) { parents_.emplace_back(name); }
  const std::vector<std::string>& getParentClasses() const { return parents_; }
  // `object` seen as its class `name`: by default `object->cast(name)`.
  virtual WSCbase* getParentClassPtr(const char* name, WSCbase* object);
  // Runs the create handler (null without one) and the delete handler.
  WSCbase* create(WSCbase* parent);
  void destroy(WSCbase* object);

  // The type server registered under `type`; null when none is.
  static WSCtypeServer* find(const char* type);

 private:
  std::string type_;
  Handler save_, load_;
  CreateHandler create_;
  Handler destroy_;
  std::vector<std::string> parents_;
};

// A weak handle: the object it was made from until that object is deleted, then null. Copyable;
// safe to hold past the object's deletion.
template <class T>
class WSChandle {
 public:
  WSChandle() = default;
  explicit WSChandle(T* object);
  T* get() const { return cell_ ? static_cast<T*>(*cell_) : nullptr; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { cell_.reset(); }

 private:
  std::shared_ptr<WSCbase*> cell_;
};

class WSCbase {
 public:
  using CreateHandler = WSCbase* (*)(WSCbase* parent, const char* name);

  // A child is appended to its parent's children; a null name is "".
  WSCbase(WSCbase* parent, const char* name);
  virtual ~WSCbase();
  WSCbase(const WSCbase&) = delete;
  WSCbase& operator=(const WSCbase&) = delete;

  // ---- Class ----------------------------------------------------------------------------
  static WSCclassInformation* getClassInformation();
  // The record of the object's own class; each class overrides it with its own record.
  virtual WSCclassInformation* classInformation() const { return getClassInformation(); }
  virtual const char* getClassName() const { return classInformation()->getClassName(); }
  // The object when its class is `name` or derives from it; null otherwise.
  virtual WSCbase* cast(const char* name);
  // Bits WS_OBJECT_TOPLEVEL and WS_OBJECT_VISUAL.
  virtual long getObjectType() const { return 0; }
  // Makes the object ready after its construction: a widget whose window exists already runs
  // `_device_initialize` (the others run it when their window is made); 0.
  virtual long initialize();

  // Class registry by name. A null handler removes the class's handler.
  static void setCreateHandler(const char* class_name, CreateHandler handler);
  // A new object of `class_name` made by its handler; null for a class without one.
  static WSCbase* getNewInstance(const char* class_name, WSCbase* parent, const char* name);

  // ---- Tree -----------------------------------------------------------------------------
  const char* getInstanceName() const { return name_.c_str(); }
  void setInstanceName(const char* name) { name_ = name ? name : ""; }
  WSCbase* getParent() const { return parent_; }
  // Children in creation order.
  const std::vector<WSCbase*>& getChildren() const { return children_; }
  // Every descendant, depth first: each child followed by its own descendants.
  std::vector<WSCbase*> getAllChildren() const;
  // The first descendant, in `getAllChildren` order, named `name`; null when none is.
  WSCbase* getChildInstance(const char* name) const;
  bool getInternalObject() const { return internal_; }
  void setInternalObject(bool internal) { internal_ = internal; }

  // ---- Properties and data ----------------------------------------------------------------
  // Sets a property by name; every name set is kept and reads back. A property whose name ends
  // in "Color" takes a colour name or "#rrggbb" (kept as the colour's number) or a number; an
  // unknown colour is refused. 0 when set, -1 when refused (the old value kept).
  long setPropertyV(const char* name, const WSCvariant& value);
  // The property's value: a class property's getter, else the value set, else the class
  // property's default, else an empty variant.
  WSCvariant getPropertyV(const char* name) const;
  void getPropertyV(const char* name, long* out) const { *out = getPropertyV(name).getLong(); }
  void getPropertyV(const char* name, int* out) const { *out = getPropertyV(name).getInt(); }
  void getPropertyV(const char* name, short* out) const { *out = getPropertyV(name).getShort(); }
  void getPropertyV(const char* name, std::string* out) const {
    *out = getPropertyV(name).getString();
  }

  // Named variant data; a name never written reads as an empty variant (0, "").
  void setVariantData(const char* name, const WSCvariant& value);
  WSCvariant getVariantData(const char* name) const;
  // Named user data; a name never written reads null.
  void setUserData(const char* name, void* data);
  void* getUserData(const char* name) const;

  // ---- Procedures ---------------------------------------------------------------------------
  // Takes ownership and appends; false for null or a procedure already added somewhere.
  virtual bool addProcedure(WSCprocedure* procedure);
  // Removes and deletes one of the object's procedures; false when it is not one of them.
  bool delProcedure(WSCprocedure* procedure);
  // Runs the procedures whose trigger is `trigger` (never WSEV_NONE), in the order they were
  // added; a procedure whose trigger changes during the run is judged by its trigger when its
  // turn comes. Answers how many ran.
  long execProcedure(long trigger);
  // Runs every procedure named `name`, whatever its trigger, in the order added.
  long execProcedure(const char* name);
  // The trigger of the run of procedures in progress, or of the last one; WSEV_NONE before any.
  long getLastEvent() const { return last_event_; }
  std::size_t getProcedureCount() const { return procedures_.size(); }
  // The object's procedures, in the order added.
  std::vector<WSCprocedure*> getProcedures() const;

  // ---- Lifetime -----------------------------------------------------------------------------
  // A handle to the object that turns null when it is deleted.
  template <class T = WSCbase>
  WSChandle<T> handle();
  // `notify(object)` runs once when the object is deleted, after its delete procedures and its
  // children. Answers an id for `removeDeleteNotification`.
  long addDeleteNotification(std::function<void(WSCbase*)> notify);
  void removeDeleteNotification(long id);
  // Whether deletion has begun.
  bool isDying() const { return dying_ || running_delete_; }

  // ---- Widget -------------------------------------------------------------------------------
  // What every widget has (widget.h and input.h tell the rules); an object that is no widget
  // (a timer) keeps these values but no event reaches it.
  //
  // Geometry: the properties "x", "y", "width", "height"; a child's x and y are relative to its
  // parent's top-left corner, a top-level window's to the screen's.
  WSCrect getRect() const { return {x_, y_, width_, height_}; }
  // The rectangle on the screen.
  WSCrect getAbsoluteRect() const;
  // "vis": the object's own flag. `getVisible()`: whether it is shown (its flag and every
  // ancestor's). A change runs WSEV_VISIBLE_CH on it and WSEV_PARENT_VISIBLE_CH on every
  // descendant.
  void setVisible(bool visible);
  bool getVisible() const;
  // "det": the own flag. `getSensitive()`: it and every ancestor are sensitive. A change runs
  // WSEV_SENSITIVE_CH on it and WSEV_PARENT_SENSITIVE_CH on every descendant.
  void setSensitive(bool sensitive);
  bool getSensitive() const;
  // The keyboard focus and the special focus: one widget of the application holds each. A
  // widget gets them only while shown and sensitive; a change runs WSEV_FOCUS_CH on the widget
  // losing and then on the one getting it.
  void setFocus(bool focus);
  bool getFocus() const;
  void setSpecialFocus(bool focus);
  bool getSpecialFocus() const;
  // Draws the widget again: tells the backend ("redraw") and, when the loop next runs, runs its
  // `onExpose` while it is shown and its window exists. Calls before that run expose it once.
  void redraw();
  // The pointer's position relative to the widget's top-left corner.
  void getMouseAddr(short* x, short* y) const;
  // Outside-mouse delivery: the press, move or release of the pointer outside the widget goes
  // to it too. The grab: every pointer event goes to it (the latest grab holds).
  void setOutSideMousePress(bool on);
  void setOutSideMouseMove(bool on);
  void setOutSideMouseRelease(bool on);
  bool getOutSideMousePress() const { return outside_press_; }
  bool getOutSideMouseMove() const { return outside_move_; }
  bool getOutSideMouseRelease() const { return outside_release_; }
  void setMouseGrabed(bool on);
  bool getMouseGrabed() const;

  // Devices: the widget's own device (null for a windowless widget), the nearest ancestor's,
  // and the one it uses (its own, else its parent's).
  WSDdev* getowndev() const { return own_dev_.get(); }
  WSDdev* getParentDev() const;
  WSDdev* getdev() const { return own_dev_ ? own_dev_.get() : getParentDev(); }

  // Hooks a class overrides; each runs the procedures of its trigger unless the class says
  // otherwise, so an override calls its base to keep them. Points are relative to the widget.
  virtual void onActivate() { execProcedure(WSEV_ACTIVATE); }
  virtual void onMouseIn(const WSCpoint&) { execProcedure(WSEV_MOUSE_IN); }
  virtual void onMouseOut(const WSCpoint&) { execProcedure(WSEV_MOUSE_OUT); }
  virtual void onMousePress(const WSCpoint&) { execProcedure(WSEV_MOUSE_PRESS); }
  virtual void onMouseRelease(const WSCpoint&) { execProcedure(WSEV_MOUSE_RELEASE); }
  virtual void onMouseMove(const WSCpoint&) { execProcedure(WSEV_MOUSE_MOVE); }
  // A key for the widget (after the hooks); `pressed` false for a release.
  virtual void onKey(long, bool pressed) {
    execProcedure(pressed ? WSEV_KEY_PRESS : WSEV_KEY_RELEASE);
  }
  virtual void onExpose(const WSCrect&) { execProcedure(WSEV_EXPOSE); }
  // Called once the widget's device exists: when its window is made, or by `initialize()` on a
  // widget made after that.
  virtual void _device_initialize() {}
  // Whether a press gives the widget the keyboard focus.
  virtual bool takesFocusOnPress() const { return false; }

 protected:
  // Makes the object's own device; classes with one call it from their constructor.
  void makeOwnDevice();
  // Sets the own flag "vis" without running anything (a class's initial state).
  void setInitialVisible(bool visible) { vis_ = visible; }
  // Called after a stored property changed; classes with effects override it.
  virtual void propertyChanged(const std::string& name);

 private:
  template <class T>
  friend class WSChandle;
  friend class WSCappObjectList;
  friend class WSCprocedure;
  long run(long trigger, const char* name);
  void noteInitializeBound();
  void beginDelete();
  friend void WSGFdestroyWindow(WSCbase*);
  friend struct WidgetAccess;
  long storeProperty(const std::string& key, const WSCvariant& value);
  void changeFlag(bool WSCbase::*flag, bool value, long own_trigger, long descendant_trigger);

  short x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  bool vis_ = true;
  bool det_ = true;
  bool outside_press_ = false, outside_move_ = false, outside_release_ = false;
  std::unique_ptr<WSDdev> own_dev_;

  std::string name_;
  WSCbase* parent_;
  std::vector<WSCbase*> children_;
  bool internal_ = false;
  bool dying_ = false;
  bool running_delete_ = false;
  bool init_queued_ = false;
  bool initialized_ = false;
  long last_event_ = WSEV_NONE;
  std::shared_ptr<WSCbase*> cell_;
  std::map<std::string, WSCvariant, std::less<>> properties_;
  std::map<std::string, WSCvariant, std::less<>> variants_;
  std::map<std::string, void*, std::less<>> user_data_;
  std::vector<std::shared_ptr<WSCprocedure>> procedures_;
  std::vector<std::pair<long, std::function<void(WSCbase*)>>> notifications_;
  long next_notification_ = 1;
};

template <class T>
WSChandle<T>::WSChandle(T* object)
    : cell_(object ? static_cast<WSCbase*>(object)->cell_ : nullptr) {}

template <class T>
WSChandle<T> WSCbase::handle() {
  return WSChandle<T>(static_cast<T*>(this));
}

// The application's object list: the objects without a parent, and the WSEV_INITIALIZE runs
// still to make.
class WSCappObjectList {
 public:
  // Runs the WSEV_INITIALIZE procedures of every object not yet initialised that has one, in the
  // order in which each object's first such procedure was bound; each object once.
  void execInitialize();
  // Objects without a parent, in creation order.
  const std::vector<WSCbase*>& getTopLevel() const { return top_; }
  // How many objects exist.
  std::size_t size() const { return count_; }

 private:
  friend class WSCbase;
  std::vector<WSCbase*> top_;
  std::deque<WSChandle<WSCbase>> pending_init_;
  std::size_t count_ = 0;
};

WSCappObjectList* WSGIappObjectList();

// Deletes `object` (null does nothing; an object already being deleted is left to that deletion).
void WSGFdestroyWindow(WSCbase* object);

#endif  // PLATFORM_TOOLKIT_OBJECT_H
