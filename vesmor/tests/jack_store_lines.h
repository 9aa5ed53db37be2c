// For the tests that run under with-jackd: a text the test captured (standard error) without the
// lines libjack's metadata store writes while other servers come and go, those the patterns of
// jack-store-lines (beside with-jackd; its path is JACK_STORE_LINES) match. Nothing else is left
// out, so that the test can check the rest exactly.
#ifndef VESMOR_TESTS_JACK_STORE_LINES_H
#define VESMOR_TESTS_JACK_STORE_LINES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vtest {

inline std::string without_store_lines(const std::string& text) {
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> list;
    std::ifstream file(JACK_STORE_LINES);
    for (std::string line; std::getline(file, line);)
      if (!line.empty()) list.emplace_back(line, std::regex::extended);
    return list;
  }();
  if (patterns.empty()) ADD_FAILURE() << "no patterns in " << JACK_STORE_LINES;
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    const bool store = std::any_of(patterns.begin(), patterns.end(),
                                   [&](const std::regex& p) { return std::regex_search(line, p); });
    if (!store) kept += line + (lines.eof() ? "" : "\n");
  }
  return kept;
}

}  // namespace vtest

#endif  // VESMOR_TESTS_JACK_STORE_LINES_H
