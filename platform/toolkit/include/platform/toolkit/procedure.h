// The toolkit's procedures: a named function bound to a widget under a trigger number, run when
// the widget's event of that number occurs or when asked by name.
#ifndef PLATFORM_TOOLKIT_PROCEDURE_H
#define PLATFORM_TOOLKIT_PROCEDURE_H

#include <string>

class WSCbase;

// Trigger numbers. -1 (WSEV_NONE) is a trigger that no event fires: such a procedure runs only
// when asked for by name.
enum {
  WSEV_NONE = -1,
  WSEV_INITIALIZE = 0,
  WSEV_DELETE = 1,
  WSEV_ACTIVATE = 2,
  WSEV_VALUE_CH = 3,
  WSEV_FOCUS_CH = 4,
  WSEV_VISIBLE_CH = 5,
  WSEV_SENSITIVE_CH = 6,
  WSEV_PARENT_VISIBLE_CH = 7,
  WSEV_PARENT_SENSITIVE_CH = 8,
  WSEV_EXPOSE = 9,
  WSEV_RESIZE = 10,
  WSEV_MOUSE_IN = 11,
  WSEV_MOUSE_OUT = 12,
  WSEV_MOUSE_PRESS = 13,
  WSEV_MOUSE_RELEASE = 14,
  WSEV_MOUSE_MOVE = 15,
  WSEV_KEY_PRESS = 16,
  WSEV_KEY_RELEASE = 17,
  WSEV_KEY_HOOK = 18,
  WSEV_MOUSE_DOUBLE_CLICK = 19,
  WSEV_ITEM_SELECTED = 35,  // a list item was selected
};

using WSCprocedureFunction = void (*)(WSCbase*);

// Registers a procedure function under a name for as long as the object lives; declared at file
// level, it registers when its library loads. A later registration of the same name wins.
class WSCfunctionRegister {
 public:
  WSCfunctionRegister(WSCprocedureFunction function, const char* name);
  ~WSCfunctionRegister();
  WSCfunctionRegister(const WSCfunctionRegister&) = delete;
  WSCfunctionRegister& operator=(const WSCfunctionRegister&) = delete;

  // The function registered under `name`; null when none is.
  static WSCprocedureFunction find(const char* name);

 private:
  std::string name_;
  WSCprocedureFunction function_;
};

// A procedure: its own name, its trigger, its function with the function's name, and whether the
// toolkit made it for itself (internal). A widget owns the procedures added to it.
class WSCprocedure {
 public:
  explicit WSCprocedure(const char* name = "", long trigger = WSEV_NONE);
  WSCprocedure(const WSCprocedure&) = delete;
  WSCprocedure& operator=(const WSCprocedure&) = delete;

  const char* getProcedureName() const { return name_.c_str(); }
  void setProcedureName(const char* name) { name_ = name ? name : ""; }
  long getTrigger() const { return trigger_; }
  // Takes effect at once, also for a run of the widget's procedures in progress.
  void setTrigger(long trigger);
  WSCprocedureFunction getFunction() const { return function_; }
  const char* getFunctionName() const { return function_name_.c_str(); }
  void setFunction(WSCprocedureFunction function, const char* function_name);
  // Binds the function registered under `function_name`; false, and nothing changes, when none is.
  bool setFunction(const char* function_name);
  bool getInternal() const { return internal_; }
  void setInternal(bool internal) { internal_ = internal; }
  // The widget the procedure was added to; null before, and after it is removed.
  WSCbase* getOwner() const { return owner_; }

 private:
  friend class WSCbase;
  std::string name_;
  long trigger_;
  WSCprocedureFunction function_ = nullptr;
  std::string function_name_;
  bool internal_ = false;
  WSCbase* owner_ = nullptr;
};

#endif  // PLATFORM_TOOLKIT_PROCEDURE_H
