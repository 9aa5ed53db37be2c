// connect_database_hooks: the record database closes its files from a timer of the loop and
// shows its progress as a task message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/toolkit.h"
#include "support_env.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-database.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/texts.h"
#include "toolkit_test_support.h"

namespace {

namespace fs = std::filesystem;

int files_open_at(const std::string& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored).string() == path) ++count;
  }
  return count;
}

TEST(DatabaseHooks, SleepGoesToATimerAndProgressToTheTaskLabel) {
  TempFolder folder;
  ScopedEnv data_home("XDG_DATA_HOME", folder.file("home").c_str());
  const std::string path = folder.file("data");
  {
    DBaccessBase db(path, "hist", 0, 0);  // no hooks yet: the files close at once
    EXPECT_EQ(files_open_at(path), 0);
    database_record record{{'k'}, {'v'}};
    ASSERT_TRUE(db.write_record(record));
  }
  WSCform form(nullptr, "f");
  auto* label = new WSCvlabel(&form, "l");
  taskmessage_setdisplay(label);
  connect_database_hooks();
  {
    DBaccessBase db(path, "hist", 0, 0);
    char indexed[256];
    std::snprintf(indexed, sizeof indexed, telmar::texts::db_indexed, "hist");
    EXPECT_EQ(label->getPropertyV("labelString").getString(), indexed);
    EXPECT_EQ(files_open_at(path), 1);  // until the timer's turn
    toolkit_test::clock().advance(1);
    EXPECT_EQ(files_open_at(path), 0);
  }
  DBaccessBase::set_deferred_call_hook(nullptr);
  DBaccessBase::set_progress_hook(nullptr);
  taskmessage_setdisplay(nullptr);
  delete_tempfiles();
  reset_tempdir();
}

}  // namespace
