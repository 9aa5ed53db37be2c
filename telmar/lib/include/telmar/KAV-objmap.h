// KAV-objmap: unique instance names for forms created more than once.
//
// A form built by generated code gives its widgets fixed instance names, which repeat when the
// form is created twice. An ObjMapBase on a form's root renames the root and every widget in it
// (internal objects excepted) to "_objmap<root address>_<form name>", keeps each widget's form
// name in its variant data "ObjMap_OrigName", and maps the new names to the widgets, so that
// code fetches a widget of this copy of the form by form name and class. The root keeps the map
// as user data under the map's name and carries "__ObjMapped__" 1; its procedure "clean" (run
// by name, as destroy does) destroys the map. A map destroyed directly removes its own traces
// from the root first. GUI thread only.
#ifndef TELMAR_KAV_OBJMAP_H
#define TELMAR_KAV_OBJMAP_H

#include <map>
#include <string>

#include "platform/toolkit/object.h"

class ObjMapBase {
 public:
  // A map on root's form; with a null root an empty map bound to nothing.
  ObjMapBase(WSCbase* root, const char* name);
  virtual ~ObjMapBase();
  ObjMapBase(const ObjMapBase&) = delete;
  ObjMapBase& operator=(const ObjMapBase&) = delete;

  // The new instance name of the widget whose form name is name, in this map's form.
  std::string instancename(const char* name) const;
  // Renames the form's widgets once per root; a second map on the root finds them renamed.
  void convert_instancenames_if_needed(WSCbase* root);
  // Maps every widget of root's form (internal objects excepted) and root itself by name.
  void regist_objects(WSCbase* root);
  // Maps name to object, keeping an existing entry of that name.
  void regist(const char* name, WSCbase* object);
  // The widget of form name `name` as class `classname`; null, with a line on standard output,
  // when the name is not mapped or the widget is not of that class.
  WSCbase* fetch(const char* name, const char* classname);

  // The map kept under name on widget or its nearest ancestor that has one; null when none has.
  static ObjMapBase* take(WSCbase* widget, const char* name);
  // The form name of a renamed widget.
  static std::string original_instance_name(WSCbase* widget);
  // Whether widget or an ancestor is the root of a mapped form.
  static bool is_objmapped(WSCbase* widget);
  // The "clean" procedure of a mapped root: destroys one of its maps; nothing when it has none.
  static void _clean_callback(WSCbase* root);

 private:
  WSChandle<WSCbase> root_;
  std::string name_;
  std::map<std::string, WSCbase*> objects_;
};

#endif
