// File selection with its history, against a scripted chooser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/toolkit.h"
#include "platform/toolkit/services.h"
#include "support_env.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-database.h"
#include "telmar/KAV-sysdep.h"
#include "toolkit_test_support.h"

namespace {

namespace tk = platform::toolkit;

// A scripted chooser that also runs `during` while it is up.
struct Chooser : tk::ScriptedDesktop {
  std::function<void()> during;
  std::optional<std::string> choose_file(const tk::FileRequest& request) override {
    if (during) during();
    return ScriptedDesktop::choose_file(request);
  }
};

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every test starts as a fresh run would, with its data home in a new folder H.
class FileSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_fileselect();
    tk::set_desktop_services(&chooser_);
  }
  void TearDown() override {
    tk::set_desktop_services(nullptr);
    reset_fileselect();
  }

  std::string history_path() const { return get_datadir() + "fselect_hist"; }
  // The history's record of key, read by a database of the test's own.
  std::optional<std::string> stored(const std::string& key) const {
    DBaccessBase db(history_path(), "FileselectHistoryDB", 0, 0);
    database_record record;
    if (!db.read_record(static_cast<int>(key.size()), key.data(), &record)) return std::nullopt;
    return std::string(record.data.begin(), record.data.end());
  }
  int records() const {
    DBaccessBase db(history_path(), "FileselectHistoryDB", 0, 0);
    return db.how_many_records();
  }
  // Opens the chooser under key, answering `answer`; the request it got is the last one.
  bool open(const char* key, std::optional<std::string> answer, std::string& path) {
    chooser_.answers.push_back(std::move(answer));
    return fileselect_openfile(key, nullptr, "Save settings", "conf", path);
  }
  const tk::FileRequest& request() const { return chooser_.requests.back(); }

  TempFolder folder_;
  const std::string home_ = folder_.path().string();
  ScopedEnv data_home_{"XDG_DATA_HOME", home_.c_str()};
  Chooser chooser_;
};

TEST_F(FileSelect, HistoryGivesTheStartAcrossRunsAndKeys) {
  const std::string chosen = home_ + "/a/b.conf";
  std::string path;
  ASSERT_TRUE(open("telmar", chosen, path));
  EXPECT_EQ(request().folder, "");
  EXPECT_EQ(request().file, "");
  EXPECT_EQ(request().pattern, "*.conf");
  EXPECT_EQ(request().title, "Save settings");
  EXPECT_FALSE(request().save);
  EXPECT_EQ(path, chosen);
  EXPECT_EQ(records(), 1);
  EXPECT_EQ(stored("telmar"), chosen + '\0');

  // A key never used starts where the last choice of this run was; cancelling changes nothing.
  const std::string before = read_bytes(history_path());
  path = "kept";
  EXPECT_FALSE(open("other", std::nullopt, path));
  EXPECT_EQ(request().folder, home_ + "/a/");
  EXPECT_EQ(request().file, "b.conf");
  EXPECT_EQ(path, "kept");
  EXPECT_EQ(read_bytes(history_path()), before);

  // A new run: the key's record gives the start; a key without one starts nowhere.
  reset_fileselect();
  EXPECT_FALSE(open("telmar", std::nullopt, path));
  EXPECT_EQ(request().folder, home_ + "/a/");
  EXPECT_EQ(request().file, "b.conf");
  EXPECT_FALSE(open("other", std::nullopt, path));
  EXPECT_EQ(request().folder, "");
  EXPECT_EQ(request().file, "");
  EXPECT_EQ(read_bytes(history_path()), before);
}

TEST_F(FileSelect, SaveReplacesTheRecordAndANullKeyOnlyRemembersTheRun) {
  std::string path;
  chooser_.answers.push_back(home_ + "/a/b.conf");
  ASSERT_TRUE(fileselect_savefile("telmar", nullptr, "t", "conf", path));
  EXPECT_TRUE(request().save);
  chooser_.answers.push_back(home_ + "/c/d.conf");
  ASSERT_TRUE(__win_fselect("telmar", nullptr, "any", "t", "conf", path));
  EXPECT_TRUE(request().save);  // any mode but "open" saves
  EXPECT_EQ(request().folder, home_ + "/a/");
  EXPECT_EQ(records(), 1);
  EXPECT_EQ(stored("telmar"), home_ + "/c/d.conf" + '\0');

  ASSERT_TRUE(open(nullptr, home_ + "/e/f.conf", path));
  EXPECT_EQ(request().folder, home_ + "/c/");
  EXPECT_EQ(records(), 1);
  EXPECT_EQ(stored("telmar"), home_ + "/c/d.conf" + '\0');
  EXPECT_FALSE(open(nullptr, std::nullopt, path));
  EXPECT_EQ(request().folder, home_ + "/e/");
  EXPECT_EQ(request().file, "f.conf");
}

// A file the caller could not use is not remembered: under a key and without one, the history
// and the memory of this run keep the file chosen before, which the next chooser proposes. A file
// it used is remembered.
TEST_F(FileSelect, AFileTheCallerCouldNotUseIsNotRemembered) {
  std::string path;
  ASSERT_TRUE(open("telmar", home_ + "/a/b.conf", path));
  for (const char* key : {"telmar", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(key ? key : "no key");
    const std::string before = read_bytes(history_path());
    std::vector<std::string> used;
    chooser_.answers.push_back(home_ + "/missing/c");
    EXPECT_FALSE(fileselect_savefile(key, nullptr, "t", "conf", path, [&](const std::string& p) {
      used.push_back(p);
      return false;
    }));
    EXPECT_EQ(used, std::vector<std::string>{home_ + "/missing/c.conf"});
    EXPECT_EQ(path, home_ + "/missing/c.conf");
    EXPECT_EQ(read_bytes(history_path()), before);
    EXPECT_FALSE(open(key, std::nullopt, path));
    EXPECT_EQ(request().folder, home_ + "/a/");
    EXPECT_EQ(request().file, "b.conf");
  }
  chooser_.answers.push_back(home_ + "/d/e.conf");
  EXPECT_TRUE(fileselect_openfile("telmar", nullptr, "t", "conf", path,
                                  [](const std::string&) { return true; }));
  EXPECT_EQ(stored("telmar"), home_ + "/d/e.conf" + '\0');
  EXPECT_FALSE(open(nullptr, std::nullopt, path));
  EXPECT_EQ(request().folder, home_ + "/d/");
}

TEST_F(FileSelect, ANameWithoutExtensionGetsTheDefaultOne) {
  struct Case {
    std::string chosen, want;
  } cases[] = {
      {"/x/name", "/x/name.conf"},
      {"/x.d/name", "/x.d/name.conf"},  // a dot in a folder is no extension
      {"/x/name.txt", "/x/name.txt"},
      {"/x/name.conf", "/x/name.conf"},
      {"/x/", "/x/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    std::string path;
    ASSERT_TRUE(open("k", c.chosen, path));
    EXPECT_EQ(path, c.want);
    EXPECT_EQ(stored("k"), c.want + '\0');
  }
}

// A path chosen with "." or ".." parts or doubled slashes (typed relative to the folder shown) is
// used as chosen, and remembered and proposed in its plain form.
TEST_F(FileSelect, TheChosenPathIsTakenInItsPlainForm) {
  struct Case {
    std::string chosen, used, plain, folder, file;
  } cases[] = {
      {"/x/sub/../rel.conf", "/x/sub/../rel.conf", "/x/rel.conf", "/x/", "rel.conf"},
      {"/x/./sub//a", "/x/./sub//a.conf", "/x/sub/a.conf", "/x/sub/", "a.conf"},
      {"/x/sub/../../up.conf", "/x/sub/../../up.conf", "/up.conf", "/", "up.conf"},
      {"/x/sub/..", "/x/sub/..", "/x/", "/x/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    std::string path, used;
    chooser_.answers.push_back(c.chosen);
    ASSERT_TRUE(fileselect_savefile("k", nullptr, "t", "conf", path, [&](const std::string& p) {
      used = p;
      return true;
    }));
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(path, c.used);
    EXPECT_EQ(stored("k"), c.plain + '\0');
    for (const char* key : {"k", "other"}) {  // the history's record, and this run's memory
      EXPECT_FALSE(open(key, std::nullopt, path));
      EXPECT_EQ(request().folder, c.folder);
      EXPECT_EQ(request().file, c.file);
    }
  }
}

// A symbolic link before ".." goes where the link points: a/link/../x, with a/link pointing to
// ../other/sub, is other/x, not a/x. Saving and loading use that file, and the next chooser
// proposes it, as the system resolves its folder.
TEST_F(FileSelect, APathWithALinkBeforeDotDotNamesTheFileTheLinkLeadsTo) {
  namespace fs = std::filesystem;
  fs::create_directories(home_ + "/a");
  fs::create_directories(home_ + "/other/sub");
  fs::create_directory_symlink("../other/sub", home_ + "/a/link");
  const std::string chosen = home_ + "/a/link/../x.conf";
  const std::string real = fs::canonical(home_).string() + "/other/";
  for (const std::string mode : {"save", "open"}) {
    SCOPED_TRACE(mode);
    std::string path, used;
    chooser_.answers.push_back(chosen);
    ASSERT_TRUE(__win_fselect("k", nullptr, mode, "t", "conf", path, [&](const std::string& p) {
      used = p;
      return static_cast<bool>(std::ofstream(p) << mode);
    }));
    EXPECT_EQ(used, chosen);
    EXPECT_EQ(path, chosen);
    EXPECT_EQ(read_bytes(home_ + "/other/x.conf"), mode);
    EXPECT_FALSE(fs::exists(home_ + "/a/x.conf"));
    EXPECT_EQ(stored("k"), real + "x.conf" + '\0');
    for (const char* key : {"k", "other"}) {  // the history's record, and this run's memory
      EXPECT_FALSE(open(key, std::nullopt, path));
      EXPECT_EQ(request().folder, real);
      EXPECT_EQ(request().file, "x.conf");
    }
  }
}

TEST_F(FileSelect, SplitCutsAfterTheLastSlash) {
  struct Case {
    const char* path;
    const char* directory;
    const char* file;
  } cases[] = {
      {"/a/b.conf", "/a/", "b.conf"}, {"b.conf", "", "b.conf"}, {"/a/b/", "/a/b/", ""},
      {"/", "/", ""},                 {"", "", ""},              {"a.b/c", "a.b/", "c"},
  };
  for (const Case& c : cases) {
    std::string directory = "x", file = "y";
    split(c.path, directory, file);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
}

// While the chooser is up an empty modal dialog holds the input: a button of the program's window
// takes no click. Afterwards the dialog is gone and the modal client is what it was.
int pressed = 0;
void count_press(WSCbase*) { ++pressed; }

TEST_F(FileSelect, AnEmptyModalDialogHoldsTheInputWhileTheChooserIsUp) {
  WSCwindow window(nullptr, "main");
  window.setPropertyV("width", 200);
  window.setPropertyV("height", 100);
  auto* button = new WSCvbtn(&window, "b");
  button->setPropertyV("width", 50);
  button->setPropertyV("height", 20);
  auto* procedure = new WSCprocedure("p", WSEV_ACTIVATE);
  procedure->setFunction(count_press, "count_press");
  button->addProcedure(procedure);
  window.setVisible(true);
  toolkit_test::run_until_idle();
  pressed = 0;
  toolkit_test::click_at(button);
  ASSERT_EQ(pressed, 1);

  WSCbase* block = nullptr;
  chooser_.during = [&] {
    block = WSGIappDev()->getModalClient();
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block->getInstanceName(), "tmpdlg");
    EXPECT_STREQ(block->getClassName(), "WSCbaseDialog");
    EXPECT_TRUE(block->getVisible());
    EXPECT_TRUE(block->getPropertyV("modal").getBool());
    EXPECT_EQ(block->getPropertyV("width").getLong(), 0);
    EXPECT_EQ(block->getPropertyV("height").getLong(), 0);
    EXPECT_EQ(block->getPropertyV("titleBar").getLong(), 6);
    toolkit_test::click_at(button);
  };
  std::string path;
  EXPECT_TRUE(open("k", "/x/y.conf", path));
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(WSGIappDev()->getModalClient(), nullptr);
  EXPECT_EQ(WSGIappObjectList()->getTopLevel().size(), 1u);
  toolkit_test::click_at(button);
  EXPECT_EQ(pressed, 2);
}

// Bad input: a free-space index of random bytes is rebuilt, and a record's data is a path up to
// its first NUL or its end, however long.
TEST_F(FileSelect, ACorruptIndexIsRebuiltWhenAFileIsChosen) {
  std::string path;
  ASSERT_TRUE(open("telmar", home_ + "/a/b.conf", path));
  reset_fileselect();
  {
    std::mt19937 random(54);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::ofstream(history_path() + ".sdx", std::ios::binary | std::ios::trunc) << noise;
  }
  ASSERT_TRUE(open("telmar", home_ + "/x/y.conf", path));
  EXPECT_EQ(request().folder, home_ + "/a/");
  EXPECT_EQ(path, home_ + "/x/y.conf");
  reset_fileselect();
  EXPECT_EQ(records(), 1);
  EXPECT_EQ(stored("telmar"), home_ + "/x/y.conf" + '\0');
}

TEST_F(FileSelect, ARecordIsAPathUpToItsNulOrItsEnd) {
  const std::string long_folder = "/" + std::string(100 * 1024, 'd') + "/";
  struct Case {
    std::string data, folder, file;
  } cases[] = {
      {"/q/r.conf", "/q/", "r.conf"},                              // no NUL
      {std::string("/q/r.conf\0/z/z.conf", 19), "/q/", "r.conf"},  // stops at the first NUL
      {long_folder + "f.conf", long_folder, "f.conf"},
      {std::string(1, '\0'), "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    {
      DBaccessBase db(history_path(), "FileselectHistoryDB", 0, 0);
      ASSERT_TRUE(db.write_record({{'k'}, std::vector<char>(c.data.begin(), c.data.end())}));
    }
    reset_fileselect();
    std::string path;
    EXPECT_FALSE(open("k", std::nullopt, path));
    EXPECT_EQ(request().folder, c.folder);
    EXPECT_EQ(request().file, c.file);
    reset_fileselect();
  }
}

}  // namespace
