// Figures of the support library's text and file helpers: CSV, the logger, Shift JIS conversion
// and day numbers. Files go to the program's work folder.
#include <chrono>
#include <cstdio>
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

}  // namespace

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

template Figure logger_general<1>();
template Figure logger_general<4>();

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
