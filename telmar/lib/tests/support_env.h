// Test support: a fresh temporary folder per test and a time zone set for one test, both undone
// when the test ends.
#ifndef TELMAR_SUPPORT_TESTS_SUPPORT_ENV_H
#define TELMAR_SUPPORT_TESTS_SUPPORT_ENV_H

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

// A new empty folder, removed with everything in it at the end of its scope.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "telmar_support.XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sets TZ for its scope, then restores what was there.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

#endif  // TELMAR_SUPPORT_TESTS_SUPPORT_ENV_H
