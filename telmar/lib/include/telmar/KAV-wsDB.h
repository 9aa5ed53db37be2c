// KAV-wsDB: bindings between the widgets of a form and the fields of a record, so that a form is
// filled from a record, a record from a form, and the two compared, field by field.
//
// A binding ties one widget (not owned) to one field key. wsDBlabelString binds the widget's
// label text to a text field, wsDBvalue its "value" property to an int32 field; a record without
// the field reads as the binding's default. After filling its widget, a binding runs the widget's
// procedures of its trigger (unless -1) and then its function (unless null). Comparisons keep
// their sign: strcmp of record text against widget text, record value minus widget value.
// GUI thread only.
#ifndef TELMAR_KAV_WSDB_H
#define TELMAR_KAV_WSDB_H

#include <list>
#include <string>

#include "platform/toolkit/object.h"
#include "platform/toolkit/procedure.h"
#include "telmar/KAV-memoryfield.h"

class wsDB {
 public:
  wsDB(WSCbase* object, int key, int trigger, WSCprocedureFunction function)
      : trigger_(trigger), function_(function), key_(key), object_(object) {}
  virtual void mem2obj(MemoryField& field) = 0;
  virtual void obj2mem(MemoryField& field) = 0;
  virtual int compare(MemoryField& field) = 0;
  virtual ~wsDB() = default;
  wsDB(const wsDB&) = delete;
  wsDB& operator=(const wsDB&) = delete;

  // The procedures of the trigger, then the function, as after the widget was filled.
  void after_fill();

 protected:
  int trigger_;
  WSCprocedureFunction function_;
  int key_;
  WSCbase* object_;
};

class wsDBlabelString : public wsDB {
 public:
  wsDBlabelString(WSCbase* object, int key, const char* def = "", int trigger = -1,
                  WSCprocedureFunction function = nullptr)
      : wsDB(object, key, trigger, function), default_(def ? def : "") {}
  void mem2obj(MemoryField& field) override;
  void obj2mem(MemoryField& field) override;
  int compare(MemoryField& field) override;

 private:
  std::string default_;
};

class wsDBvalue : public wsDB {
 public:
  wsDBvalue(WSCbase* object, int key, int def = 0, int trigger = -1,
            WSCprocedureFunction function = nullptr)
      : wsDB(object, key, trigger, function), default_(def) {}
  void mem2obj(MemoryField& field) override;
  void obj2mem(MemoryField& field) override;
  int compare(MemoryField& field) override;

 private:
  int default_;
};

// An ordered list of bindings, owned: destroying the chain destroys every binding in it.
class wsDBChain {
 public:
  wsDBChain() = default;
  ~wsDBChain();
  wsDBChain(const wsDBChain&) = delete;
  wsDBChain& operator=(const wsDBChain&) = delete;

  // Appends an empty slot; the binding the caller puts there belongs to the chain. A slot left
  // empty is skipped.
  wsDB*& add();
  // Fills every widget from the record, in list order, each followed by its trigger and function.
  void Mem2Obj(MemoryField& field);
  // Stores every widget's state into the record, in list order.
  void Obj2Mem(MemoryField& field);
  // 0 when every binding compares equal, else the first nonzero result in list order.
  int Compare(MemoryField& field);

 private:
  std::list<wsDB*> list_;
};

#endif
