// telmar_bench: figures of the device program's support library and of the toolkit model, run by
// hand, never as a test. Each *_bench.cc file measures the figures of one area (see figure.h);
// this file lists them all.
//
//   build/bin/telmar_bench [NAME]...     (no name: every figure)
//
// Prints the core count, then one line per figure: name, samples, median, p99, max, unit.
// Files go to a temporary folder that is removed at the end.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "figure.h"
#include "report.h"

namespace fs = std::filesystem;

fs::path& work_folder() {
  static fs::path folder;
  return folder;
}

namespace {

const std::vector<FigureEntry>& figures() {
  static const std::vector<FigureEntry> table = {
      {"csv.write", csv_write},
      {"csv.read", csv_read},
      {"logger.general.1", logger_general<1>},
      {"logger.general.4", logger_general<4>},
      {"sjisconv.hankaku", sjisconv_hankaku_rate},
      {"days.decode", days_decode},
      {"http.get", http_get},
      {"http.get.rate", http_get_rate},
      {"http.post", http_post},
      {"toolkit.exec", toolkit_exec},
      {"toolkit.timers", toolkit_timers},
      {"toolkit.post", toolkit_post},
      {"toolkit.deliver", toolkit_deliver},
      {"db.write.new", db_write_new},
      {"db.read.random", db_read_random},
      {"db.rewrite.grow", db_rewrite_grow},
      {"db.open.scan", db_open_scan},
      {"db.compact", db_compact},
      {"db.write.new.btree", db_write_new_btree},
      {"btree.insert", btree_insert},
      {"btree.find", btree_find},
      {"db.reopen.1k", db_reopen_1k},
      {"sqlite.reopen.1k", sqlite_reopen_1k},
      {"sqlite.scan.1k", sqlite_scan_1k},
      {"db.reopen.10k", db_reopen_10k},
      {"sqlite.reopen.10k", sqlite_reopen_10k},
      {"sqlite.scan.10k", sqlite_scan_10k},
      {"db.reopen.100k", db_reopen_100k},
      {"sqlite.reopen.100k", sqlite_reopen_100k},
      {"sqlite.scan.100k", sqlite_scan_100k},
      {"db.lookup.1k", db_lookup_1k},
      {"sqlite.lookup.1k", sqlite_lookup_1k},
      {"db.lookup.10k", db_lookup_10k},
      {"sqlite.lookup.10k", sqlite_lookup_10k},
      {"db.lookup.100k", db_lookup_100k},
      {"sqlite.lookup.100k", sqlite_lookup_100k},
      {"db.rewrite.1k", db_rewrite_1k},
      {"sqlite.rewrite.1k", sqlite_rewrite_1k},
      {"db.rewrite.10k", db_rewrite_10k},
      {"sqlite.rewrite.10k", sqlite_rewrite_10k},
      {"db.rewrite.100k", db_rewrite_100k},
      {"sqlite.rewrite.100k", sqlite_rewrite_100k},
      {"db.shared.write", db_shared_write},
      {"db.shared.lookup", db_shared_lookup},
      {"list.add", list_add},
      {"list.sort", list_sort},
      {"tree.pack", tree_pack},
      {"tree.unpack", tree_unpack},
      {"resizer.layout", resizer_layout},
      {"backend.draw", backend_draw},
      {"backend.text", backend_text},
      {"telmar.monitor", telmar_monitor},
      {"telmar.keys", telmar_keys},
      {"link.ack", link_ack},
      {"link.in", link_in},
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  const auto chosen = choose_figures("telmar_bench", argc, argv, figures());
  if (!chosen) return 2;

  std::string folder = (fs::temp_directory_path() / "telmar_bench.XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    std::perror("telmar_bench: temporary folder");
    return 1;
  }
  work_folder() = folder;

  report_figures(*chosen);
  std::error_code ignored;
  fs::remove_all(work_folder(), ignored);
  return 0;
}
