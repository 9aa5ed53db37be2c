/*
 * Implements the base of the widgets: a tree in which a parent deletes its children, named
 * properties declared per class, procedures bound to triggers, and deletion in ordered steps. A
 * property is looked up in the object's class record and on through the parent classes, which
 * supply setters, getters and defaults around the object's own values. A procedure may delete the
 * object that runs it, so a shared cell, set to null by the destructor, tells the code still on
 * the stack. Classes, types and functions are found by name in registries created on first use.
 */
#include "platform/toolkit/object.h"

#include <algorithm>
#include <cstdio>

#include "internal.h"
#include "platform/toolkit/color.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/thread.h"

namespace {

// A static inside a function exists from its first use, so the static initializers of other files
// can register here in whatever order they run.
std::map<std::string, WSCbase::CreateHandler, std::less<>>& create_handlers() {
  static std::map<std::string, WSCbase::CreateHandler, std::less<>> handlers;
  return handlers;
}

std::map<std::string, WSCtypeServer*, std::less<>>& type_servers() {
  static std::map<std::string, WSCtypeServer*, std::less<>> servers;
  return servers;
}

bool is_color_property(std::string_view name) {
  constexpr std::string_view suffix = "Color";
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

namespace platform::toolkit::detail {

void report_exception(const char* name, const char* what) {
  std::fprintf(stderr, "procedure %s: %s\n", name, what);
}

}  // namespace platform::toolkit::detail

// ---- Class records ---------------------------------------------------------------------------

WSCproperty::WSCproperty(const char* name, const char* type, const char* description,
                         WSCvariant default_value, Setter setter, Getter getter)
    : name_(name ? name : ""),
      type_(type ? type : ""),
      description_(description ? description : ""),
      default_(std::move(default_value)),
      setter_(setter),
      getter_(getter) {}

WSCclassInformation::WSCclassInformation(const char* name, WSCclassInformation* parent)
    : name_(name ? name : ""), parent_(parent) {}

bool WSCclassInformation::isA(const char* name) const {
  if (!name) return false;
  for (const WSCclassInformation* c = this; c; c = c->parent_)
    if (c->name_ == name) return true;
  return false;
}

void WSCclassInformation::addProperty(WSCproperty* property) {
  // The record owns the property. One with the same name replaces and deletes the earlier one, and
  // pointers to that from findProperty() go stale.
  if (property) properties_[property->getName()].reset(property);
}

const WSCproperty* WSCclassInformation::findProperty(const std::string& name) const {
  // The nearest class wins, so a class can declare a property of its parent again with another
  // default.
  for (const WSCclassInformation* c = this; c; c = c->parent_) {
    auto it = c->properties_.find(name);
    if (it != c->properties_.end()) return it->second.get();
  }
  return nullptr;
}

WSCtypeServer::WSCtypeServer(const char* type, Handler save, Handler load, CreateHandler create,
                             Handler destroy)
    : type_(type ? type : ""), save_(save), load_(load), create_(create), destroy_(destroy) {
  type_servers()[type_] = this;
}

WSCtypeServer::~WSCtypeServer() {
  auto& servers = type_servers();
  auto it = servers.find(type_);
  if (it != servers.end() && it->second == this) servers.erase(it);
}

WSCbase* WSCtypeServer::getParentClassPtr(const char* name, WSCbase* object) {
  return object ? object->cast(name) : nullptr;
}

WSCbase* WSCtypeServer::create(WSCbase* parent) { return create_ ? create_(parent) : nullptr; }

void WSCtypeServer::destroy(WSCbase* object) {
  if (destroy_) destroy_(object);
}

WSCtypeServer* WSCtypeServer::find(const char* type) {
  auto& servers = type_servers();
  auto it = servers.find(std::string_view(type ? type : ""));
  return it == servers.end() ? nullptr : it->second;
}

// ---- Objects ---------------------------------------------------------------------------------

WSCbase::WSCbase(WSCbase* parent, const char* name)
    : name_(name ? name : ""), parent_(parent), cell_(std::make_shared<WSCbase*>(this)) {
  WSCappObjectList* list = WSGIappObjectList();
  ++list->count_;
  if (parent_)
    parent_->children_.push_back(this);
  else
    list->top_.push_back(this);
}

WSCbase::~WSCbase() {
  wsthread_sync::enter();
  // Returns at once when WSGFdestroyWindow has already done this. The cell is set to null only
  // afterwards, as the delete procedures still need a live object, and before queued work is
  // dropped, because that step knows a deleted target by its empty handle.
  beginDelete();
  *cell_ = nullptr;
  platform::toolkit::detail::drop_work_of_deleted();
  // Asks for the last child afresh each time, since deleting one can delete others; a deleted
  // child takes itself out of children_ in its own destructor.
  while (!children_.empty()) {
    WSCbase* child = children_.back();
    // WSGFdestroyWindow ignores a dying child, so without this branch the child would stay last
    // and the loop would not end.
    if (child->isDying()) {
      // Its own deletion, further up the stack, deletes this object on the way (from one of
      // its delete procedures): that deletion ends it, without a parent.
      children_.pop_back();
      child->parent_ = nullptr;
    } else {
      WSGFdestroyWindow(child);
    }
  }
  // Moved out, so that a notification that adds or removes others does not disturb the walk. The
  // derived parts of the object are destroyed by now: a receiver can compare the pointer, as
  // WSClist does to find its label, but not use it as the derived class.
  auto notifications = std::move(notifications_);
  for (auto& n : notifications) n.second(this);
  procedures_.clear();
  WSCappObjectList* list = WSGIappObjectList();
  // Searched from the end: children are mostly deleted newest first.
  auto& siblings = parent_ ? parent_->children_ : list->top_;
  // next(it).base() is the forward iterator to the element that the reverse iterator `it` points
  // at.
  if (auto it = std::find(siblings.rbegin(), siblings.rend(), this); it != siblings.rend())
    siblings.erase(std::next(it).base());
  --list->count_;
  wsthread_sync::leave();
}

// The delete procedures run while the object is still whole (its own class's parts included)
// when deletion starts from WSGFdestroyWindow, and from the base destructor otherwise.
void WSCbase::beginDelete() {
  // run() does nothing once dying_ is set, so the delete procedures come before it;
  // running_delete_ keeps a nested call from running them twice.
  if (dying_ || running_delete_) return;
  running_delete_ = true;
  run(WSEV_DELETE, nullptr);
  dying_ = true;
  platform::toolkit::detail::widget_destroyed(this);
}

void WSGFdestroyWindow(WSCbase* object) {
  if (!object || object->isDying()) return;
  wsthread_sync::enter();
  object->beginDelete();
  delete object;
  wsthread_sync::leave();
}

WSCclassInformation* WSCbase::getClassInformation() {
  static WSCclassInformation info("WSCbase", nullptr);
  static const bool with_properties = [] {
    platform::toolkit::detail::add_widget_properties(&info);
    return true;
  }();
  (void)with_properties;
  return &info;
}

WSCbase* WSCbase::cast(const char* name) {
  return classInformation()->isA(name) ? this : nullptr;
}

long WSCbase::initialize() {
  if (WSDdev* dev = getdev(); dev && dev->getReady()) _device_initialize();
  return 0;
}

void WSCbase::setCreateHandler(const char* class_name, CreateHandler handler) {
  if (!class_name) return;
  if (handler)
    create_handlers()[class_name] = handler;
  else
    create_handlers().erase(class_name);
}

WSCbase* WSCbase::getNewInstance(const char* class_name, WSCbase* parent, const char* name) {
  auto& handlers = create_handlers();
  auto it = handlers.find(std::string_view(class_name ? class_name : ""));
  // Null for an unregistered class; WSClist::addItem relies on that for its fallback.
  return it == handlers.end() ? nullptr : it->second(parent, name);
}

std::vector<WSCbase*> WSCbase::getAllChildren() const {
  std::vector<WSCbase*> all;
  for (WSCbase* child : children_) {
    all.push_back(child);
    std::vector<WSCbase*> below = child->getAllChildren();
    all.insert(all.end(), below.begin(), below.end());
  }
  return all;
}

WSCbase* WSCbase::getChildInstance(const char* name) const {
  if (!name) return nullptr;
  for (WSCbase* child : children_) {
    // The search goes depth first: a match below the first child is found before a second child of
    // that name.
    if (child->name_ == name) return child;
    if (WSCbase* found = child->getChildInstance(name)) return found;
  }
  return nullptr;
}

// ---- Properties and data ---------------------------------------------------------------------

long WSCbase::setPropertyV(const char* name, const WSCvariant& value) {
  if (!name) return -1;
  std::string key(name);
  // A setter takes the whole job over: the value is not stored here, and neither the backend nor
  // propertyChanged() is told from here.
  if (const WSCproperty* p = classInformation()->findProperty(key); p && p->getSetter()) {
    p->getSetter()(this, value);
    return 0;
  }
  long refused = storeProperty(key, value);
  if (refused) return refused;
  platform::toolkit::detail::tell_changed(this, name);
  propertyChanged(key);
  return 0;
}

long WSCbase::storeProperty(const std::string& key, const WSCvariant& value) {
  // Colour names are stored as their numbers, so getPropertyV gives a number back; a name the
  // colour set refuses returns -1 and leaves the old value. A value that is not text is stored as
  // it came.
  if (is_color_property(key) && value.kind() == WSCvariant::TEXT) {
    short number = WSGIappColorSet()->getColorNo(value.getString());
    if (number < 0) return -1;
    properties_[key] = WSCvariant(number);
  } else {
    properties_[key] = value;
  }
  return 0;
}

WSCvariant WSCbase::getPropertyV(const char* name) const {
  if (!name) return WSCvariant();
  std::string key(name);
  const WSCproperty* p = classInformation()->findProperty(key);
  // The order is the getter, the object's own value, then the declared default. A property neither
  // declared nor set gives an empty variant, whose kind NONE lets the pulldown menu tell unset
  // from 0.
  if (p && p->getGetter()) return p->getGetter()(const_cast<WSCbase*>(this));
  auto it = properties_.find(key);
  if (it != properties_.end()) return it->second;
  return p ? p->getDefault() : WSCvariant();
}

void WSCbase::propertyChanged(const std::string&) {}

void WSCbase::setVariantData(const char* name, const WSCvariant& value) {
  if (name) variants_[name] = value;
}

WSCvariant WSCbase::getVariantData(const char* name) const {
  auto it = variants_.find(std::string_view(name ? name : ""));
  return it == variants_.end() ? WSCvariant() : it->second;
}

void WSCbase::setUserData(const char* name, void* data) {
  if (name) user_data_[name] = data;
}

void* WSCbase::getUserData(const char* name) const {
  auto it = user_data_.find(std::string_view(name ? name : ""));
  return it == user_data_.end() ? nullptr : it->second;
}

// ---- Procedures ------------------------------------------------------------------------------

bool WSCbase::addProcedure(WSCprocedure* procedure) {
  // On true the object owns the procedure; on false the caller still does. The owner_ test keeps
  // one procedure from being owned, and deleted, by two objects.
  if (!procedure || procedure->owner_ || isDying()) return false;
  procedure->owner_ = this;
  procedures_.emplace_back(procedure);
  if (procedure->trigger_ == WSEV_INITIALIZE) noteInitializeBound();
  return true;
}

bool WSCbase::delProcedure(WSCprocedure* procedure) {
  auto it = std::find_if(procedures_.begin(), procedures_.end(),
                         [&](const auto& p) { return p.get() == procedure; });
  if (it == procedures_.end()) return false;
  // A run() in progress may still hold the procedure in its snapshot, and skips it by this.
  procedure->owner_ = nullptr;
  procedures_.erase(it);
  return true;
}

long WSCbase::execProcedure(long trigger) {
  // Without the first test, WSEV_NONE would run the procedures whose trigger is WSEV_NONE; those
  // can still be run by name.
  return trigger == WSEV_NONE || isDying() ? 0 : run(trigger, nullptr);
}

long WSCbase::execProcedure(const char* name) {
  return !name || isDying() ? 0 : run(WSEV_NONE, name);
}

// Runs a snapshot of the procedures, so that procedures added or removed meanwhile do not
// disturb the walk: one removed before its turn does not run, and once the object is deleted
// nothing more runs and nothing of it is touched.
long WSCbase::run(long trigger, const char* name) {
  if (procedures_.empty() || dying_) return 0;
  // The shared pointers keep a procedure alive while its function runs, even if that function
  // removes it or deletes the object.
  std::vector<std::shared_ptr<WSCprocedure>> snapshot = procedures_;
  std::shared_ptr<WSCbase*> alive = cell_;
  long ran = 0;
  wsthread_sync::enter();
  for (const auto& p : snapshot) {
    if (p->owner_ != this || !p->function_) continue;
    if (name ? p->name_ != name : p->trigger_ != trigger) continue;
    last_event_ = p->trigger_;
    platform::toolkit::detail::guarded(p->name_.c_str(), [&] { p->function_(this); });
    ++ran;
    if (!*alive) break;
  }
  wsthread_sync::leave();
  return ran;
}

void WSCbase::noteInitializeBound() {
  // An object is queued at most once, however many procedures ask, and not again after it has been
  // initialized.
  if (init_queued_ || initialized_) return;
  init_queued_ = true;
  WSGIappObjectList()->pending_init_.push_back(handle());
}

long WSCbase::addDeleteNotification(std::function<void(WSCbase*)> notify) {
  long id = next_notification_++;
  notifications_.emplace_back(id, std::move(notify));
  return id;
}

std::vector<WSCprocedure*> WSCbase::getProcedures() const {
  std::vector<WSCprocedure*> all;
  for (const auto& p : procedures_) all.push_back(p.get());
  return all;
}

void WSCbase::removeDeleteNotification(long id) {
  std::erase_if(notifications_, [&](const auto& n) { return n.first == id; });
}

void WSCappObjectList::execInitialize() {
  // Objects are taken one by one, because an initialize procedure may create others that join the
  // queue. The handle gives null for an object deleted while waiting, and initialized_ is set
  // before the run so that a procedure added during it does not queue the object again.
  while (!pending_init_.empty()) {
    WSCbase* object = pending_init_.front().get();
    pending_init_.pop_front();
    if (!object || object->initialized_) continue;
    object->initialized_ = true;
    object->execProcedure(WSEV_INITIALIZE);
  }
}

WSCappObjectList* WSGIappObjectList() {
  static WSCappObjectList list;
  return &list;
}

// ---- Procedure records -----------------------------------------------------------------------

namespace {

std::map<std::string, WSCprocedureFunction, std::less<>>& functions() {
  static std::map<std::string, WSCprocedureFunction, std::less<>> registered;
  return registered;
}

}  // namespace

WSCfunctionRegister::WSCfunctionRegister(WSCprocedureFunction function, const char* name)
    : name_(name ? name : ""), function_(function) {
  // The latest registration of a name wins, and the destructor removes the entry only while it
  // still holds its own function.
  functions()[name_] = function;
}

WSCfunctionRegister::~WSCfunctionRegister() {
  auto it = functions().find(name_);
  if (it != functions().end() && it->second == function_) functions().erase(it);
}

WSCprocedureFunction WSCfunctionRegister::find(const char* name) {
  auto it = functions().find(std::string_view(name ? name : ""));
  return it == functions().end() ? nullptr : it->second;
}

WSCprocedure::WSCprocedure(const char* name, long trigger)
    : name_(name ? name : ""), trigger_(trigger) {}

void WSCprocedure::setTrigger(long trigger) {
  trigger_ = trigger;
  // Covers a procedure that got this trigger after it was added; addProcedure handles the other
  // order.
  if (owner_ && trigger == WSEV_INITIALIZE) owner_->noteInitializeBound();
}

void WSCprocedure::setFunction(WSCprocedureFunction function, const char* function_name) {
  function_ = function;
  function_name_ = function_name ? function_name : "";
}

bool WSCprocedure::setFunction(const char* function_name) {
  WSCprocedureFunction f = WSCfunctionRegister::find(function_name);
  // An unknown name leaves the former function in place.
  if (!f) return false;
  setFunction(f, function_name);
  return true;
}
