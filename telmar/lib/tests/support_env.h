// Test support: a fresh temporary folder per test, and an environment variable or the time zone
// set for one test, all undone when the test ends.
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

// Sets (or, given null, unsets) an environment variable for its scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets TZ for its scope, then restores what was there.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) : tz_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedTz() {
    tz_.reset();
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<ScopedEnv> tz_;
};

#endif  // TELMAR_SUPPORT_TESTS_SUPPORT_ENV_H
