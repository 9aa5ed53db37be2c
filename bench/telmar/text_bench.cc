// telmar_bench: figures of the device program's support library and of the toolkit model (the
// HTTP responder's are in http_bench.cc, the toolkit's in toolkit_bench.cc, the record
// database's in db_bench.cc, the device program's in telmar_bench.cc), run by hand, never as a
// test.
//
//   build/bin/telmar_bench [NAME]...     (no name: every figure)
//
// Prints the core count, then one line per figure: name, samples, median, p99, max, unit.
// Files go to a temporary folder that is removed at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "figure.h"
#include "telmar/KAV-csv.h"
#include "telmar/KAV-days.h"
#include "telmar/KAV-logger.h"
#include "telmar/KAV-sjisconv.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path& work_folder() {
  static fs::path folder;
  return folder;
}

constexpr int kLines = 100000, kFields = 10, kFieldBytes = 20;

// 100,000 lines of 10 fields of 20 bytes; every field holds a double quote and a comma.
std::list<std::string> csv_line(int line) {
  std::list<std::string> fields;
  for (int f = 0; f < kFields; ++f) {
    std::string field = "\"x," + std::to_string(line) + "." + std::to_string(f);
    field.resize(kFieldBytes, 'a');
    fields.push_back(field);
  }
  return fields;
}

// Writes the CSV file and answers its size in bytes.
long write_csv(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  for (int i = 0; i < kLines; ++i) CSV::write(f, csv_line(i));
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

// csv.write: writing 100,000 lines of 10 fields of 20 bytes, MB/s.
Figure csv_write() {
  Figure fig{{}, "MB/s"};
  const fs::path path = work_folder() / "write.csv";
  std::vector<std::list<std::string>> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back(csv_line(i));
  for (int s = 0; s < 10; ++s) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    const auto start = Clock::now();
    for (const auto& line : lines) CSV::write(f, line);
    std::fflush(f);
    const double t = seconds_since(start);
    const long size = std::ftell(f);
    std::fclose(f);
    fig.samples.push_back(size / 1e6 / t);
  }
  return fig;
}

// csv.read: reading those lines back, MB/s.
Figure csv_read() {
  Figure fig{{}, "MB/s"};
  const fs::path path = work_folder() / "read.csv";
  const long size = write_csv(path);
  if (size <= 0) return {};
  std::list<std::string> fields;
  for (int s = 0; s < 10; ++s) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    const auto start = Clock::now();
    int lines = 0;
    while (CSV::read(f, fields)) ++lines;
    const double t = seconds_since(start);
    std::fclose(f);
    if (lines != kLines) return {};
    fig.samples.push_back(size / 1e6 / t);
  }
  return fig;
}

// logger.general.N: 100,000 lines from each of N threads to one logger, lines/s.
template <int Threads>
Figure logger_general() {
  Figure fig{{}, "lines/s"};
  constexpr int kPerThread = 100000;
  for (int s = 0; s < 5; ++s) {
    const fs::path path = work_folder() / "bench.log";
    fs::remove(path);
    Logger log(path.string());
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kPerThread; ++i) log.general("thread %d line %d", t, i);
      });
    for (auto& th : threads) th.join();
    fig.samples.push_back(Threads * kPerThread / seconds_since(start));
  }
  return fig;
}

// sjisconv.hankaku: {sjisconv_hankaku, sjisconv_plain} over 10 MiB of mixed text (ASCII,
// full-width letters and digits, kanji, half-width katakana), MB/s.
Figure sjisconv_hankaku_rate() {
  Figure fig{{}, "MB/s"};
  const std::string piece =
      "abc 123 \x82\x60\x82\x61\x82\x62\x82\x50\x82\x51\x82\x52 \x8A\xBF\x8E\x9A \xB6\xDE\xB1 ";
  std::string text;
  while (text.size() < (10u << 20)) text += piece;
  static const sjisconv_func table[] = {sjisconv_hankaku, sjisconv_plain, nullptr};
  std::string out;
  for (int s = 0; s < 10; ++s) {
    const auto start = Clock::now();
    sjisconv(text, out, table);
    fig.samples.push_back(text.size() / 1e6 / seconds_since(start));
  }
  return fig;
}

// days.decode: Days::decode_from_days of every day of the years 1 to 9999, ns per day.
Figure days_decode() {
  Figure fig{{}, "ns"};
  const int last = Days::days(9999, 12, 31);
  for (int s = 0; s < 10; ++s) {
    long long check = 0;
    const auto start = Clock::now();
    for (int n = 0; n <= last; ++n) {
      int y, m, d;
      Days::decode_from_days(n, &y, &m, &d);
      check += y + m + d;
    }
    const double t = seconds_since(start);
    if (check == 0) return {};
    fig.samples.push_back(t * 1e9 / (last + 1));
  }
  return fig;
}

struct Entry {
  const char* name;
  Figure (*measure)();
};

const std::vector<Entry>& figures() {
  static const std::vector<Entry> table = {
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

// The value at quantile q of sorted samples (nearest rank).
double quantile(const std::vector<double>& sorted, double q) {
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

void report(const char* name, Figure f) {
  if (f.samples.empty()) {
    std::printf("%-18s failed\n", name);
    return;
  }
  std::sort(f.samples.begin(), f.samples.end());
  std::printf("%-18s %8zu %14.3f %14.3f %14.3f %s\n", name, f.samples.size(),
              quantile(f.samples, 0.5), quantile(f.samples, 0.99), f.samples.back(), f.unit);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const Entry*> chosen;
  for (int i = 1; i < argc; ++i) {
    const auto& table = figures();
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const Entry& e) { return std::strcmp(e.name, argv[i]) == 0; });
    if (it == table.end()) {
      std::fprintf(stderr, "telmar_bench: unknown figure %s; figures:", argv[i]);
      for (const Entry& e : table) std::fprintf(stderr, " %s", e.name);
      std::fprintf(stderr, "\n");
      return 2;
    }
    chosen.push_back(&*it);
  }
  if (chosen.empty())
    for (const Entry& e : figures()) chosen.push_back(&e);

  std::string folder = (fs::temp_directory_path() / "telmar_bench.XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    std::perror("telmar_bench: temporary folder");
    return 1;
  }
  work_folder() = folder;

  std::printf("cores %u\n", std::thread::hardware_concurrency());
  std::printf("# %-16s %8s %14s %14s %14s %s\n", "name", "samples", "median", "p99", "max", "unit");
  for (const Entry* e : chosen) report(e->name, e->measure());
  std::error_code ignored;
  fs::remove_all(work_folder(), ignored);
  return 0;
}
