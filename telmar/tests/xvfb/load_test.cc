// telmar under load, in real time with its liveness watchdog checking: a script's stream of the
// largest system-exclusive messages, and a settings file of 10 MB, each applied with the loop
// running, so that the watchdog never fires.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "form.h"
#include "link.h"
#include "monitor.h"
#include "programs.h"
#include "settings.h"
#include "startup.h"
#include "telmar_test_support.h"
#include "toolkit_xvfb_support.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

std::string text(const WSCbase* w) { return w->getPropertyV("labelString").getString(); }

// The script sends 200 messages of 65,534 bytes: F0, 65,530 data bytes counting up (modulo
// 128), the message's number in two bytes, F7. Each shows as 6,554 monitor lines.
TEST(XvfbTelmar, LargeSystemExclusiveTraffic) {
  TOOLKIT_XVFB_ONLY();
  telmar_xvfb::Folder folder;
  telmar_xvfb::RealTimeWatchdog watchdog;
  std::string name = "telmar", option = "--vdev-dir";
  char* argv[] = {name.data(), option.data(), folder.link.data(), nullptr};
  const std::string script =
      "(midi::list-win-outdevs)\n"
      "(midi::register-device 1000000)\n"
      "(midi::open 0)\n"
      "(defvar msg (list 0 0 247))\n"
      "(defvar k 65530)\n"
      "(repeat (if [k <= 0] (return)) (setq msg (cons [k % 128] msg)) (setq k [k - 1]))\n"
      "(setq msg (cons 240 msg))\n"
      "(defvar number (nthcdr 65531 msg))\n"
      "(defvar n 0)\n"
      "(repeat (if [n >= 200] (return))\n"
      "  (nth 0 number :access-to-bind [n / 128])\n"
      "  (nth 1 number :access-to-bind [n % 128])\n"
      "  (midi::send-sysex 0 msg)\n"
      "  (setq n [n + 1]))\n";
  // The runtime stays until the test ends it: its --wait would count from the script's end,
  // which comes once every message is queued in the runtime, before most of them are sent.
  std::vector<std::string> run = telmar_xvfb::vesmor_run(folder.link, script);
  const auto wait = std::find(run.begin(), run.end(), "--wait");
  ASSERT_LT(wait + 1, run.end());
  run.erase(wait, wait + 2);
  constexpr unsigned long kLines = 200ul * 6554;
  const int status = telmar_main(3, argv, [&] {
    EXPECT_TRUE(toolkit_xvfb::wait_until(watchdog_running));
    telmar_xvfb::Child runtime(run, folder.path + "/out", folder.path + "/err");
    EXPECT_TRUE(toolkit_xvfb::wait_until([] { return lines_shown() >= kLines; }, 50s))
        << lines_shown() << " lines\n" << runtime.err();
    EXPECT_EQ(lines_shown(), kLines);
    EXPECT_EQ(text(mon16), "76 77 78 79 7A 01 47 F7");
    EXPECT_EQ(text(mon15), "6C 6D 6E 6F 70 71 72 73 74 75");
    EXPECT_EQ(text(input_status_text), "CONNECTED");
    EXPECT_EQ(runtime.err(), "");
    EXPECT_FALSE(runtime.ended()) << runtime.err();
    mainwin->setVisible(false);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(watchdog.fired(), 0);
  stop_watchdog();
}

// 10 MB of every kind of line, cycling through values; the last line of each kind stays.
TEST(XvfbTelmar, LargeSettingsFile) {
  TOOLKIT_XVFB_ONLY();
  telmar_xvfb::Folder folder;
  telmar_xvfb::RealTimeWatchdog watchdog;
  const std::string path = folder.path + "/large.conf";
  std::map<std::string, std::string> last;  // the last line of each kind
  {
    std::ofstream out(path);
    char line[96];
    for (long i = 0; out.tellp() < 10l << 20; ++i) {
      const int v = static_cast<int>(i % 128);
      std::snprintf(line, sizeof line, "kbd,ch,%ld,page,%ld,vol,%d", i % 16, i % 7, v);
      last["kbd"] = line;
      out << line << '\n';
      std::snprintf(line, sizeof line, "gk,ch,%ld,transpose,%ld,note_opt,%ld,vol,%d,tuning,%ld",
                    i % 11, i % 3, i % 3, v, i % 4);
      last["gk"] = line;
      out << line << '\n';
      std::snprintf(line, sizeof line, "ctl,exp,%ld,ctrl#,%02Xh,min,0,max,127", i % 3, v);
      last["ctl,exp," + std::to_string(i % 3)] = line;
      out << line << '\n';
      std::snprintf(line, sizeof line, "ctl,btn,%ld,90h,%3d,7Fh", i % 8, v);
      last["ctl,btn," + std::to_string(i % 8)] = line;
      out << line << '\n';
    }
  }
  char name[] = "telmar";
  char* argv[] = {name, nullptr};
  const int status = telmar_main(1, argv, [&] {
    EXPECT_TRUE(toolkit_xvfb::wait_until(watchdog_running));
    EXPECT_TRUE(load_settings(path));
    const std::string saved = folder.path + "/saved.conf";
    ASSERT_TRUE(save_settings(saved));
    std::ifstream in(saved);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    for (const auto& [kind, line] : last)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    mainwin->setVisible(false);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(watchdog.fired(), 0);
  stop_watchdog();
}

}  // namespace
