// A display that does not answer: the backend says so and the process goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/toolkit/fltk.h"

namespace fltk = platform::toolkit::fltk;

namespace {

// Sets or unsets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Display, NoServerIsAFailureNotAnExit) {
  ASSERT_FALSE(fltk::display_open());
  {
    EnvVar display("DISPLAY", nullptr);
    EXPECT_FALSE(fltk::open_display());
  }
  {
    EnvVar display("DISPLAY", ":4093");
    EXPECT_FALSE(fltk::open_display());
  }
  EXPECT_FALSE(fltk::open_display(":4094.0"));
  EXPECT_FALSE(fltk::display_open());
}

}  // namespace
