// The output built-ins: every piece of text is a write of its own through the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "test_host.h"

using testing::ElementsAre;
using testing::Pair;

namespace {

using Output = vtest::Runtime;

// The recorded format shows how a text was passed: in the last row the script's "%d" arrives as
// the argument of "%s", so it is never read as a format itself. The result is the argument count,
// 2 for "abc" and 1.
TEST_F(Output, PrintAndPrincWriteEachPieceApart) {
  boot();
  struct {
    char const* form;
    std::vector<std::pair<std::string, std::string>> writes;
    char const* result;
  } const cases[] = {
      {"(print \"abc\" 1)", {{"%s", "\"abc\""}, {" ", " "}, {"%s", "1"}, {"\n", "\n"}}, "2"},
      {"(princ \"abc\" 1)", {{"%s", "abc"}, {" ", " "}, {"%s", "1"}, {"\n", "\n"}}, "2"},
      {"(print)", {{"\n", "\n"}}, "0"},
      {"(princ \"%d\")", {{"%s", "%d"}, {"\n", "\n"}}, "1"},
  };
  for (auto const& c : cases) {
    // Drops the hooks of boot and of the previous row, as ElementsAre accepts exactly one.
    app_->clear();
    EXPECT_TRUE(vesmor::interpret(read(c.form))) << c.form;
    EXPECT_EQ(app_->writes(), c.writes) << c.form;
    EXPECT_THAT(app_->hooks(), ElementsAre(std::string("on_success_interpreting: ") + c.result));
  }
}

TEST_F(Output, GetStdoutTakesNoArguments) {
  boot();
  app_->clear();
  EXPECT_FALSE(vesmor::interpret(read("(_get-stdout 1)")));
  EXPECT_THAT(app_->hooks(), ElementsAre("on_error: too many arguments specified"));
}

// With no descriptor left, standard output cannot be duplicated: an error, no stream.
TEST_F(Output, GetStdoutFailsWhenNoDescriptorIsLeft) {
  boot();
  app_->clear();
  // Read before the limit drops, so that only interpret runs without descriptors.
  qo_element_t form = read("(_get-stdout)");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // Lowering only the soft limit lets an unprivileged process raise it again; descriptors already
  // open stay usable.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  // Checked only after the limit is restored, because teardown needs descriptors to remove the
  // script folder.
  bool ok = vesmor::interpret(form);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(ok);
  EXPECT_THAT(app_->hooks(), ElementsAre("on_error: could not duplicate standard output"));
}

TEST_F(Output, ThePlatformIsTheOneBuiltFor) {
  boot();
  app_->clear();
  // The extra arguments to windows? raise no error, unlike those of _get-stdout.
  EXPECT_TRUE(vesmor::interpret(read("(list (unix?) (windows? 1 2))")));
  EXPECT_THAT(app_->hooks(), ElementsAre("on_success_interpreting: (#t #f)"));
}

}  // namespace
