#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "eval_test_support.h"
#include "qo/eval.h"
#include "qo/parse.h"
#include "qo/qo.h"
#include "qo/string.h"
#include "test_support.h"

namespace fs = std::filesystem;

using qotest::num;
using qotest::sym;

namespace {

int counted = 0;

qo_element_t t_int_count(int, qo_element_t*, QoEvaluatorBase*, bool) {
  ++counted;
  return qo_element_t().t();
}

qo_element_t t_int_fail(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return ev->return_error("t-fail failed");
}

// 1, with 2 as an extra value.
qo_element_t t_int_values(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->set_aux_value(num(2));
  return num(1);
}

// Records the file being interpreted.
std::string seen_file;

qo_element_t t_int_where(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  char const* file = ev->current_interpreting_filename;
  seen_file = file ? file : "(none)";
  return qo_element_t().t();
}

// Each leaves an interruption pending that no construct is there to take.
qo_element_t t_go(int, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  ev->interruption.interrupt_type = QO_INT_GO;
  ev->interruption.set_tag(argv[0]);
  return qo_element_t().none();
}

qo_element_t t_return_from(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->interruption.interrupt_type = QO_INT_RETURN_FROM;
  ev->interruption.return_from_tag = sym("outer");
  ev->interruption.set_result(num(1));
  return qo_element_t().none();
}

qo_element_t t_return_builtin(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->interruption.interrupt_type = QO_INT_RETURN_SYSFUNC;
  ev->interruption.return_from_sysfunc = t_int_count;
  return qo_element_t().none();
}

qo_element_t t_return_closure(int argc, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->interruption.interrupt_type = QO_INT_RETURN_CLOSURE;
  ev->interruption.return_from_closure = qotest::make_closure(0, {}, argc ? nullptr : "fn");
  return qo_element_t().none();
}

qo_element_t t_return(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->interruption.interrupt_type = QO_INT_RETURN;
  return qo_element_t().none();
}

qo_element_t t_throw(int, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  ev->interruption.interrupt_type = QO_INT_THROW;
  ev->interruption.set_tag(argv[0]);
  ev->interruption.set_result(argv[1]);
  return qo_element_t().none();
}

qo_element_t t_exit(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->interruption.interrupt_type = QO_INT_EXIT;
  return qo_element_t().none();
}

// Records what its handlers receive; of an error also where it was raised, as its calls and
// "@FILE:LINE" (empty when the report has no place).
struct RecordingEvaluator : QoEvaluator {
  std::vector<std::string> errors;
  std::vector<std::string> places;
  std::vector<std::string> throws;
  void system_error_handler(char const* message, qo_cons_t*) override {
    errors.push_back(message);
    qo_error_place_t const* place = reported_place();
    std::string text;
    if (place) {
      for (std::string const& call : place->calls) text += call + " ";
      text += "@" + place->file + ":" + std::to_string(place->line);
    }
    places.push_back(text);
  }
  void system_exception_handler(qo_element_t tag, qo_element_t value) override {
    throws.push_back(tag.show(false) + " " + value.show(false));
  }
};

// Each test runs in a fresh temporary working folder with an empty search list.
class Interpret : public testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    std::string templ = (fs::temp_directory_path() / "qo-interpret-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = fs::canonical(templ).string();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    Qo::initialize();
    counted = 0;
    for (auto [name, fn] : std::initializer_list<std::pair<char const*, qo_sysfunc_t>>{
             {"t-count", t_int_count},
             {"t-fail", t_int_fail},
             {"t-values", t_int_values},
             {"t-where", t_int_where},
             {"t-go", t_go},
             {"t-return-from", t_return_from},
             {"t-return-builtin", t_return_builtin},
             {"t-return-closure", t_return_closure},
             {"t-return", t_return},
             {"t-throw", t_throw},
             {"t-exit", t_exit}})
      ev.set_builtin_function(name, fn);
  }
  void TearDown() override {
    Qo::initialize();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  std::string make_file(std::string const& name, std::string const& text) {
    fs::path path = fs::path(dir_) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }
  qo_element_t read_form(char const* text) {
    std::istringstream in(text);
    QoParser reader(&in, &ev);
    qo_element_t form;
    EXPECT_TRUE(reader.read(form)) << text;
    return form;
  }

  RecordingEvaluator ev;
  fs::path old_cwd_;
  std::string dir_;
};

TEST_F(Interpret, AnEmptyTextSucceedsQuietly) {
  EXPECT_TRUE(ev.interpret_strings("", false));
  EXPECT_TRUE(ev.interpret_strings("  ; a comment only\n", false));
  EXPECT_TRUE(ev.errors.empty());
  EXPECT_EQ(ev.stack.size(), 0);
}

TEST_F(Interpret, AFailingFormStopsTheRunUnlessToldToGoOn) {
  for (bool go_on : {false, true}) {
    counted = 0;
    ev.errors.clear();
    EXPECT_FALSE(ev.interpret_strings("(t-count) (t-fail) (t-count)", go_on));
    EXPECT_EQ(counted, go_on ? 2 : 1);
    EXPECT_EQ(ev.errors, std::vector<std::string>{"t-fail failed"});
    EXPECT_EQ(ev.get_interrupt_type(), 0);
    EXPECT_EQ(ev.stack.size(), 0);
    EXPECT_TRUE(ev.call_stack.empty());
  }
}

// A syntax error is no end of input: the run stops there, whatever the flag.
TEST_F(Interpret, ASyntaxErrorIsReportedWithItsLineAndStops) {
  EXPECT_FALSE(ev.interpret_strings("(t-count)\n\n(t-count", true));
  EXPECT_FALSE(ev.interpret_strings(") (t-count)", true));
  EXPECT_EQ(counted, 1);
  std::string path = make_file("broken.qo", "(t-count)\n(t-count\n");
  EXPECT_FALSE(ev.interpret(path.c_str(), true));
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"syntax error at line 3", "syntax error at line 1",
                                                 "syntax error at line 2 of " + path}));
  EXPECT_EQ(ev.get_interrupt_type(), 0);
}

// Each error is told where it was raised: the calls then running, innermost first, and the file
// and line of the top-level form, a loaded file's own. A non-local exit without a target is an
// error where it reaches the top level, after its calls; a syntax error, found while no form
// runs, has neither, and outside a report there is no place.
TEST_F(Interpret, AnErrorIsReportedWithWhereItWasRaised) {
  std::string sub = make_file("sub.qo", "\n(t-fail)\n");
  std::string main = make_file("main.qo", "(bind-function 'f (lambda :name f () (t-fail)))\n"
                                          "(f)\n"
                                          "\n"
                                          "(load \"sub.qo\")\n"
                                          "(funcall (lambda () (t-go :x)))\n"
                                          "(t-count\n");
  EXPECT_FALSE(ev.interpret(main.c_str(), true));
  EXPECT_EQ(ev.places, (std::vector<std::string>{"t-fail f @" + main + ":2",
                                                 "t-fail load @" + sub + ":2",
                                                 "@" + main + ":5",
                                                 "@:0"}));
  EXPECT_EQ(ev.reported_place(), nullptr);
  EXPECT_EQ(ev.current_form_line, 0);
  ev.call_error_handler("direct", nullptr);
  EXPECT_EQ(ev.places.back(), "");
}

// A non-local exit that reaches the top level found no target.
TEST_F(Interpret, AnUncaughtExitIsReportedAsAnErrorAndCleared) {
  struct {
    char const* form;
    char const* message;
  } const cases[] = {
      {"(t-go :here)", "go: no tagbody for tag :here"},
      {"(t-return-from)", "return-from: no block named outer"},
      {"(t-return-builtin)", "return-from-function: t-count is not active"},
      {"(t-return-closure)", "return-from-function: fn is not active"},
      {"(t-return-closure 1)",
       "return-from-function: ##(FUNCTION CLOSURE NONAME 0 Variables) is not active"},
      {"(t-return)", "evaluator isn't in repeat context"},
  };
  for (auto const& c : cases) {
    ev.errors.clear();
    qo_element_t form = read_form(c.form);
    qo_element_t result = num(7);
    EXPECT_FALSE(ev.evaluate(form, true, &result, false)) << c.form;
    EXPECT_TRUE(result.is_none()) << c.form;
    EXPECT_EQ(ev.errors, std::vector<std::string>{c.message});
    EXPECT_EQ(ev.get_interrupt_type(), 0) << c.form;
    EXPECT_EQ(ev.stack.size(), 0) << c.form;
  }
}

TEST_F(Interpret, AnUncaughtThrowReachesTheExceptionHandler) {
  EXPECT_FALSE(ev.interpret_strings("(t-throw :tag \"v\")", false));
  EXPECT_EQ(ev.throws, std::vector<std::string>{":tag \"v\""});
  EXPECT_TRUE(ev.errors.empty());
  EXPECT_EQ(ev.get_interrupt_type(), 0);
}

TEST_F(Interpret, AnExitIsClearedWithoutAReport) {
  EXPECT_FALSE(ev.interpret_strings("(t-exit) (t-count)", false));
  EXPECT_EQ(counted, 0);
  EXPECT_TRUE(ev.errors.empty());
  EXPECT_EQ(ev.get_interrupt_type(), 0);
}

// Below the top level a failure is the caller's to handle, and extra values
// stay for it.
TEST_F(Interpret, BelowTheTopLevelTheCallerGetsWhatIsLeft) {
  qo_element_t fail = read_form("(t-fail)");
  EXPECT_FALSE(ev.evaluate(fail, false, nullptr, false));
  EXPECT_EQ(ev.get_interrupt_type(), QO_INT_ERROR);
  EXPECT_TRUE(ev.errors.empty());
  ev.capture_interruption();

  qo_element_t values = read_form("(t-values)");
  qo_element_t result;
  EXPECT_TRUE(ev.evaluate(values, false, &result, false));
  EXPECT_EQ(result.show(false), "1");
  EXPECT_EQ(ev.stack.aux_values_length(), 1);
  EXPECT_TRUE(ev.evaluate(values, true, &result, false));
  EXPECT_EQ(ev.stack.aux_values_length(), 0);
  EXPECT_EQ(ev.stack.size(), 0);
}

// Native code that called a function reports what failed it as the top level
// does, once.
TEST_F(Interpret, AFailedCallIsReportedLikeAFailedTopLevelForm) {
  qo_element_t thrower;
  qo_element_t lambda = read_form("(lambda () (throw :tag 5))");
  ASSERT_TRUE(ev.evaluate(lambda, true, &thrower, false));
  EXPECT_TRUE(ev.funcall(thrower, 0, false).is_none());
  EXPECT_EQ(ev.get_interrupt_type(), QO_INT_THROW);
  ev.report_interruption();
  EXPECT_EQ(ev.throws, std::vector<std::string>{":tag 5"});
  EXPECT_EQ(ev.get_interrupt_type(), 0);

  ev.report_interruption();
  EXPECT_EQ(ev.throws.size(), 1u) << "nothing pending: nothing reported";
  EXPECT_TRUE(ev.errors.empty());
  EXPECT_EQ(ev.stack.size(), 0);
}

TEST_F(Interpret, TheCallersFormIsLeftAsItWas) {
  qo_element_t form = read_form("(t-count (t-values) :k)");
  std::string before = form.show(false);
  qo_cons_t* first = form.get_cons();
  qo_cons_t* inner = first->next_cons()->part_car.get_cons();
  EXPECT_TRUE(ev.evaluate(form, true, nullptr, false));
  EXPECT_EQ(form.get_cons(), first);
  EXPECT_EQ(first->next_cons()->part_car.get_cons(), inner);
  EXPECT_EQ(form.show(false), before);
}

TEST_F(Interpret, AFormNestedTooDeeplyToCopyFails) {
  qo_element_t nested = num(0);
  for (int i = 0; i < 200000; ++i) nested = qotest::list_of({nested});
  bool ok = true;
  qotest::run_with_stack(1 << 20, [&] { ok = ev.evaluate(nested, true, nullptr, false); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(ev.errors, std::vector<std::string>{"nesting too deep"});
  qotest::run_with_stack(1 << 20, [&] { nested.nil(); });
}

// An unreadable file is not reported: the caller decides what it means.
TEST_F(Interpret, AFileThatCannotBeOpenedLeavesItsErrorPending) {
  fs::create_directory("folder.qo");
  for (std::string name : {dir_ + "/missing.qo", dir_ + "/folder.qo"}) {
    EXPECT_FALSE(ev.interpret(name.c_str(), false));
    EXPECT_EQ(ev.get_interrupt_type(), QO_INT_ERROR);
    EXPECT_EQ(ev.interruption.error_msg, "could not open file " + name);
    ev.capture_interruption();
  }
  EXPECT_TRUE(ev.errors.empty());
  EXPECT_TRUE(ev.call_stack.empty());
}

TEST_F(Interpret, TheFileBeingInterpretedIsKnownOnlyMeanwhile) {
  std::string path = make_file("where.qo", "(t-where)\n");
  ev.current_interpreting_filename = "/outer.qo";
  EXPECT_TRUE(ev.interpret(path.c_str(), false));
  EXPECT_EQ(seen_file, path);
  EXPECT_EQ(std::string(ev.current_interpreting_filename), "/outer.qo");
  EXPECT_TRUE(ev.interpret_strings("(t-where)", false));
  EXPECT_EQ(seen_file, "(none)");
  EXPECT_EQ(std::string(ev.current_interpreting_filename), "/outer.qo");
  ev.current_interpreting_filename = nullptr;
}

TEST_F(Interpret, RelativeNamesFollowTheFileBeingInterpreted) {
  ev.current_interpreting_filename = "/a/b/c.qo";
  EXPECT_EQ(ev.make_absolute_path("./x.qo"), "/a/b/./x.qo");
  EXPECT_EQ(ev.make_absolute_path("../x.qo"), "/a/b/../x.qo");
  EXPECT_EQ(ev.make_complete_path("./x.qo"), "/a/b/x.qo");
  EXPECT_EQ(ev.make_complete_path("../../../x.qo"), "/x.qo");
  // Only "/" separates, and only "./" and "../" are relative prefixes.
  EXPECT_EQ(ev.make_absolute_path(".\\x.qo"), dir_ + "/.\\x.qo");
  ev.current_interpreting_filename = "c.qo";
  EXPECT_EQ(ev.make_absolute_path("./x.qo"), "./x.qo");
  ev.current_interpreting_filename = nullptr;
  EXPECT_EQ(ev.make_absolute_path("./x.qo"), "./x.qo");
  EXPECT_EQ(ev.make_complete_path("./x.qo"), dir_ + "/x.qo");
  EXPECT_EQ(ev.make_complete_path("../x.qo"), fs::path(dir_).parent_path().string() + "/x.qo");
}

// A ".." behind a symbolic link leads from the link's target, as the system takes it: the plain
// path names the file that the path as given names, never another one.
TEST_F(Interpret, ThePlainPathNamesTheFileTheGivenOneNames) {
  make_file("a/x.qo", "(t-count)");
  make_file("other/x.qo", "(t-count) (t-count)");
  fs::create_directories(fs::path(dir_) / "other/sub");
  fs::create_directory_symlink("../other/sub", fs::path(dir_) / "a/link");
  fs::create_directory_symlink("nowhere", fs::path(dir_) / "a/dangling");
  const struct {
    char const* given;
    std::string plain;
  } cases[] = {
      {"./a/link/../x.qo", dir_ + "/other/x.qo"},
      {"./a/link/./../../a/x.qo", dir_ + "/a/x.qo"},
      {"./a/./b/../x.qo", dir_ + "/a/x.qo"},
      {"./a/dangling/../x.qo", dir_ + "/a/dangling/../x.qo"},
  };
  for (auto const& c : cases) EXPECT_EQ(ev.make_complete_path(c.given), c.plain) << c.given;
  ASSERT_TRUE(ev.interpret_strings("(load \"./a/link/../x.qo\")", false));
  EXPECT_EQ(counted, 2);
}

// A trailing "/" or "/." asks for a folder, and a ".." behind a file (or a link to one) leads
// nowhere: the plain path keeps them, so that it fails to open as the given one does.
TEST_F(Interpret, ThePlainPathFailsWhereTheGivenOneFails) {
  make_file("a/x.qo", "(t-count)");
  fs::create_directory_symlink("../a", fs::path(dir_) / "a/link");
  fs::create_symlink("x.qo", fs::path(dir_) / "a/file-link");
  const struct {
    char const* given;
    std::string plain;
  } cases[] = {
      {"./a/x.qo/", dir_ + "/a/x.qo/"},
      {"./a/x.qo/.", dir_ + "/a/x.qo/"},
      {"./a/x.qo/./", dir_ + "/a/x.qo/"},
      {"./a/x.qo/..", dir_ + "/a/x.qo/.."},
      {"./a/x.qo/../x.qo", dir_ + "/a/x.qo/../x.qo"},
      {"./a/x.qo/../../a/x.qo", dir_ + "/a/x.qo/../../a/x.qo"},
      {"./a/file-link/../x.qo", dir_ + "/a/file-link/../x.qo"},
      {"./a/link/", dir_ + "/a/link/"},
      {"./a/link/../a/x.qo", dir_ + "/a/x.qo"},
      {"./a/../a/./", dir_ + "/a/"},
  };
  for (auto const& c : cases) {
    std::string plain = ev.make_complete_path(c.given);
    EXPECT_EQ(plain, c.plain) << c.given;
    EXPECT_EQ(Qo::why_unreadable(plain), Qo::why_unreadable(dir_ + "/" + c.given)) << c.given;
  }
  ASSERT_FALSE(ev.interpret_strings("(load \"./a/x.qo/\")", false));
  EXPECT_EQ(ev.errors, std::vector<std::string>{"Could not open file ./a/x.qo/: Not a directory"});
  EXPECT_EQ(counted, 0);
}

// A name required before is known by its spelling: requiring it again looks at no link, so a
// link changed since does not make it name another file.
TEST_F(Interpret, ANameRequiredBeforeIsNotResolvedAgain) {
  make_file("a/x.qo", "(t-count)");
  make_file("other/x.qo", "(t-count) (t-count)");
  fs::create_directories(fs::path(dir_) / "other/sub");
  fs::create_directory_symlink("../other/sub", fs::path(dir_) / "a/link");
  ASSERT_TRUE(ev.interpret_strings("(require \"./a/link/../x.qo\")", false));
  EXPECT_EQ(counted, 2);
  fs::remove(fs::path(dir_) / "a/link");
  ASSERT_TRUE(ev.interpret_strings("(require \"./a/link/../x.qo\")", false));
  EXPECT_EQ(counted, 2);
  ASSERT_TRUE(ev.interpret_strings("(require \"./other/x.qo\")", false));
  EXPECT_EQ(counted, 2);
}

// How far an exit inside a loaded file reaches. By default every form of the file is evaluated
// at top level, where an exit is cleared, and the next form runs; an exit that protect swallowed
// is gone. With exits ending the interpreting, as the hosts have it, an exit that reaches the top
// level of a form of the file ends the file, each form around the load and the files that
// loaded it, up to the outermost text; one that protect swallowed still ends nothing, and one
// of an earlier text makes no later load that fails otherwise (a syntax error) an exit.
TEST_F(Interpret, AnExitInALoadedFileEndsWhatTheSettingSays) {
  struct {
    bool exit_ends;
    char const* inner;
    char const* text;
    bool ok;
    int counted;
    char const* before = "";  // a text interpreted first
  } const cases[] = {
      {false, "(t-fail) (t-count) (exit 3) (t-count)",
       "(progn (load \"./outer.qo\") (t-count)) (t-count)", true, 5},
      {false, "(protect (exit 3)) (t-fail) (t-count)",
       "(progn (load \"./outer.qo\") (t-count)) (t-count)", true, 4},
      {false, "(t-fail) (t-count) (exit 3) (t-count)", "(t-count) (load \"./inner.qo\") (t-count)",
       true, 4},
      {true, "(t-fail) (t-count) (exit 3) (t-count)",
       "(progn (load \"./outer.qo\") (t-count)) (t-count)", false, 1},
      {true, "(protect (exit 3)) (t-fail) (t-count)",
       "(progn (load \"./outer.qo\") (t-count)) (t-count)", true, 4},
      {true, "(t-count) (exit 3) (t-count)",
       "(progn (protect (load \"./inner.qo\")) (t-fail) (t-count)) (t-count)", false, 2},
      {true, "(protect (load \"./exits.qo\")) (t-count) (",
       "(progn (load \"./inner.qo\") (t-count)) (t-count)", true, 4},
      {true, "(t-fail) (t-count)", "(progn (load \"./outer.qo\") (t-count)) (t-count)", true, 4},
      {true, "(t-count) (", "(progn (load \"./inner.qo\") (t-count)) (t-count)", true, 3,
       "(exit 3)"},
  };
  make_file("outer.qo", "(load \"./inner.qo\") (t-count)");
  make_file("exits.qo", "(t-count) (exit 3) (t-count)");
  for (auto const& c : cases) {
    RecordingEvaluator run;
    run.set_builtin_function("t-count", t_int_count);
    run.set_builtin_function("t-fail", t_int_fail);
    run.set_exit_ends_interpreting(c.exit_ends);
    make_file("inner.qo", c.inner);
    run.interpret_strings(c.before, true);
    counted = 0;
    EXPECT_EQ(run.interpret_strings(c.text, true), c.ok) << c.inner << " | " << c.text;
    EXPECT_EQ(counted, c.counted) << c.exit_ends << " " << c.inner << " | " << c.text;
    EXPECT_EQ(run.get_interrupt_type(), 0);
    EXPECT_EQ(run.stack.size(), 0);
  }
}

TEST_F(Interpret, OtherNamesAreLookedUpOnTheSearchList) {
  make_file("lib/x.qo", "");
  Qo::add_search_path("lib", false);
  ev.current_interpreting_filename = "/a/b/c.qo";
  EXPECT_EQ(ev.make_absolute_path("x.qo"), dir_ + "/lib/x.qo");
  EXPECT_EQ(ev.make_absolute_path("y.qo"), dir_ + "/y.qo");
  EXPECT_EQ(ev.make_absolute_path("/abs/y.qo"), "/abs/y.qo");
  EXPECT_EQ(ev.make_complete_path("lib/../lib/./x.qo"), dir_ + "/lib/x.qo");
  std::string longer(300, 'n');  // no cap on the length of a path
  EXPECT_EQ(ev.make_complete_path(longer.c_str()), dir_ + "/" + longer);
  ev.current_interpreting_filename = nullptr;
}

TEST_F(Interpret, PrepareLoadsTheStandardLibrary) {
  EXPECT_FALSE(ev.prepare());
  EXPECT_EQ(ev.errors, std::vector<std::string>{"Could not open file stdlib.qo: not found in the "
                                                "folders searched or the working folder"});
  make_file("lib/stdlib.qo", "(t-count)\n");
  Qo::add_search_path("lib", false);
  EXPECT_TRUE(ev.prepare());
  EXPECT_EQ(counted, 1);
}

}  // namespace
