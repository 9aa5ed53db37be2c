/*
 * Finds a window's widgets by their form names, even when several windows come from one form.
 * Building a map renames the widgets under a root once, putting the root's address into each name,
 * files them by the new name and hangs the map on the root as user data. take climbs from a widget
 * to that map, and fetch looks a form name up in it. The root's "clean" procedure deletes the map,
 * so a map given a root must be created with new.
 */
#include "telmar/KAV-objmap.h"

#include <cstdio>
#include <vector>

#include "platform/toolkit/procedure.h"

namespace {

// Root window to its maps, for the "clean" procedure.
std::multimap<WSCbase*, ObjMapBase*> dtormap;

// The widgets of root's form in renaming order: its descendants that are not internal, then root.
std::vector<WSCbase*> form_objects(WSCbase* root) {
  std::vector<WSCbase*> objects;
  for (WSCbase* child : root->getAllChildren())
    if (!child->getInternalObject()) objects.push_back(child);
  objects.push_back(root);
  return objects;
}

}  // namespace

ObjMapBase::ObjMapBase(WSCbase* root, const char* name) : root_(root), name_(name ? name : "") {
  if (!root) return;
  convert_instancenames_if_needed(root);
  regist_objects(root);
  auto* clean = new WSCprocedure("clean", WSEV_NONE);
  clean->setFunction(_clean_callback, "objmap_instance_delete");
  root->addProcedure(clean);
  root->setUserData(name_.c_str(), this);
  dtormap.emplace(root, this);
  root->setVariantData("__ObjMapped__", static_cast<short>(1));
}

ObjMapBase::~ObjMapBase() {
  std::erase_if(dtormap, [this](const auto& entry) { return entry.second == this; });
  WSCbase* root = root_.get();
  // Another map may have taken the same name on this root since, so the entry is cleared only
  // while it still points here.
  if (root && root->getUserData(name_.c_str()) == this) root->setUserData(name_.c_str(), nullptr);
}

std::string ObjMapBase::instancename(const char* name) const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(root_.get()));
  return std::string("_objmap") + address + "_" + (name ? name : "");
}

void ObjMapBase::convert_instancenames_if_needed(WSCbase* root) {
  // The flag sits on the root, so a second map on it reuses the names. A second pass would prefix
  // them twice and store a prefixed name as ObjMap_OrigName.
  if (root->getVariantData("__ObjMap_nameconverted_").getShort() == 1) return;
  root->setVariantData("__ObjMap_nameconverted_", static_cast<short>(1));
  for (WSCbase* object : form_objects(root)) {
    std::string form_name = object->getInstanceName();
    object->setVariantData("ObjMap_OrigName", form_name.c_str());
    object->setInstanceName(instancename(form_name.c_str()).c_str());
  }
}

void ObjMapBase::regist_objects(WSCbase* root) {
  for (WSCbase* object : form_objects(root)) regist(object->getInstanceName(), object);
}

void ObjMapBase::regist(const char* name, WSCbase* object) { objects_.emplace(name, object); }

WSCbase* ObjMapBase::fetch(const char* name, const char* classname) {
  std::string key = instancename(name);
  auto it = objects_.find(key);
  if (it == objects_.end()) {
    std::printf("NO object name found. %s (%s)\n", name, key.c_str());
    std::fflush(stdout);
    return nullptr;
  }
  if (WSCbase* object = it->second->cast(classname)) return object;
  std::printf("Can't cast! %s , classname=%s\n", name, classname);
  std::fflush(stdout);
  return nullptr;
}

// The nearest map wins, starting with widget itself. The user data is cast unchecked, so name must
// be a key used only for maps.
ObjMapBase* ObjMapBase::take(WSCbase* widget, const char* name) {
  for (; widget; widget = widget->getParent())
    if (void* map = widget->getUserData(name)) return static_cast<ObjMapBase*>(map);
  return nullptr;
}

std::string ObjMapBase::original_instance_name(WSCbase* widget) {
  return widget->getVariantData("ObjMap_OrigName").getString();
}

bool ObjMapBase::is_objmapped(WSCbase* widget) {
  for (; widget; widget = widget->getParent())
    if (widget->getVariantData("__ObjMapped__").getLong() != 0) return true;
  return false;
}

// Each run deletes one map; a root with two maps has two "clean" procedures, one added by each
// constructor.
void ObjMapBase::_clean_callback(WSCbase* root) {
  auto it = dtormap.find(root);
  if (it == dtormap.end()) return;
  ObjMapBase* map = it->second;
  dtormap.erase(it);
  root->setUserData(map->name_.c_str(), nullptr);
  delete map;
}
