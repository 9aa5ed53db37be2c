// The record database's services of the GUI loop: deferred calls through set_timer, progress
// texts through taskmessage.
#include "telmar/KAV-common.h"
#include "telmar/KAV-database.h"

void connect_database_hooks() {
  DBaccessBase::set_deferred_call_hook([](void (*call)(), int delay_ms) { set_timer(call, delay_ms); });
  DBaccessBase::set_progress_hook(
      [](const std::string& text, int pause_ms) { taskmessage(pause_ms, "%s", text.c_str()); });
}
