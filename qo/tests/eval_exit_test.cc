#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "forms_test_support.h"
#include "qo/qo.h"

using qotest::FormsTest;
using qotest::num;

namespace {

struct exit_case {
  char const* text;
  char const* result;  // printed value, or "error: " and the message
};

template <size_t N>
void check_exits(FormsTest& t, exit_case const (&cases)[N]) {
  for (exit_case const& c : cases) EXPECT_EQ(t.run(c.text), c.result) << c.text;
}

// A failure that is no error: its type, after which it is cleared.
int pending(FormsTest& t, char const* text) {
  qo_element_t value;
  for (qo_element_t& form : qotest::read_all(text))
    if (!t.ev.evaluate(form, false, &value, false)) break;
  int type = t.ev.get_interrupt_type();
  t.ev.capture_interruption();
  t.ev.stack.clear_aux_values();
  return type;
}

TEST_F(FormsTest, ReceiversTakeOnlyTheirOwnExits) {
  global("ex-i", num(0));
  exit_case const cases[] = {
      {"(catch 'a (throw 'a 1) 2)", "1"},
      {"(catch nil (throw 'b 1))", "1"},
      {"(catch 'a 1 2)", "2"},
      {"(catch 'a)", "nil"},
      {"(block b (block c (return-from b 1)) 2)", "1"},
      {"(block b)", "nil"},
      {"(block 1)", "error: 1 is not a symbol"},
      {"(return-from b 1 2)", "error: too many arg"},
      {"(repeat (setq ex-i (+ ex-i 1)) (if (zero? (+ ex-i -3)) (return ex-i)))", "3"},
      {"(repeat)", "error: repeat: error"},
      {"(protect (fail) (throw 'a 1) (go x) 5)", "3"},
      {"(try 1 nil)", "nil"},
      {"(try (throw 'x 5) ('x (list __exctag__ __excval__)) __interrupting__)", "#f"},
      {"(catch 'e (throw-if-error (fail) 'e (+ 2 3)))", "5"},
      {"(catch 'error (throw-if-error (fail)))", "\"failed\""},
      {"(throw)", "error: too few arguments"},
      {"(go)", "error: tag specified"},
      {"(return-from-function 1)", "error: 1 is not a function-object"},
  };
  check_exits(*this, cases);
}

TEST_F(FormsTest, UnreceivedExitsStayPendingWithTheirData) {
  EXPECT_EQ(pending(*this, "(catch 'a (throw 'b 1))"), QO_INT_THROW);
  EXPECT_EQ(pending(*this, "(block b (return-from c 1))"), QO_INT_RETURN_FROM);
  EXPECT_EQ(pending(*this, "(tagbody a (go b))"), QO_INT_GO);
  EXPECT_EQ(pending(*this, "(catch (list 1) (throw (list 1) 2))"), QO_INT_THROW);
  EXPECT_EQ(pending(*this, "(throw-if-error (fail) 'e 5)"), QO_INT_THROW);
  // An exception that try does not take is pending again after the cleanup.
  global("ex-seen", qo_element_t());
  EXPECT_EQ(pending(*this, "(try (throw 'x 1) ('y 2) (setq ex-seen __interrupting__))"),
            QO_INT_THROW);
  EXPECT_EQ(run("ex-seen"), "#t");
}

TEST_F(FormsTest, TagbodyWalksTagsAndJumps) {
  global("tb-i", num(0));
  exit_case const cases[] = {
      {"(tagbody)", "nil"},
      {"(tagbody a)", "nil"},
      {"(tagbody (+ 1 2))", "3"},
      {"(tagbody a (setq tb-i (+ tb-i 1)) (if (zero? (+ tb-i -3)) nil (go a)) tb-i)", "nil"},
      {"tb-i", "3"},
      // Forward, then back to a tag the walk jumped over.
      {"(setq tb-i 0)", "0"},
      {"(tagbody (go b) a (setq tb-i (+ tb-i 10)) b (setq tb-i (+ tb-i 1))"
       " (if (zero? (+ tb-i -1)) (go a) nil) (list tb-i))",
       "(12)"},
      // A go out of a nested tagbody reaches the outer one.
      {"(tagbody (tagbody (go out)) (setq tb-i 0) out (list tb-i))", "(12)"},
  };
  check_exits(*this, cases);
}

TEST_F(FormsTest, UnwindProtectKeepsValuesAndOutcome) {
  global("up-x", num(0));
  EXPECT_EQ(run("(unwind-protect (values3) (setq up-x 1))"), "1");
  qo_element_t value;
  qo_element_t form = qotest::read_one("(unwind-protect (values3) (setq up-x (list 1 2)))");
  ASSERT_TRUE(ev.evaluate(form, false, &value, false));
  EXPECT_EQ(ev.stack.aux_values_length(), 2);
  ev.stack.clear_aux_values();
  EXPECT_EQ(pending(*this, "(unwind-protect (throw 'a 1) (setq up-x 7))"), QO_INT_THROW);
  EXPECT_EQ(run("up-x"), "7");
  // A failing cleanup ends the form with its own failure.
  EXPECT_EQ(run("(unwind-protect (throw 'a 1) (fail))"), "error: failed");
}

TEST_F(FormsTest, FixingTheExitFormsMatchesTheirRecords) {
  // The handler and cleanup locals resolve to the records try makes.
  EXPECT_EQ(fixed("(try 1 ('x __excval__) __interrupting__)"), "(sf:try 1 ('x <-1>) <-1>)");
  // Tags, block names and go targets are never taken for variables.
  int level = locals({{"fx-a", num(1)}});
  EXPECT_EQ(fixed("(tagbody fx-a (go fx-a) fx-a)"), "(sf:tagbody fx-a (sf:go fx-a) fx-a)");
  EXPECT_EQ(fixed("(block fx-a (return-from fx-a fx-a))"),
            "(sf:block fx-a (sf:return-from fx-a <-1>))");
  env->reduce(level);
  EXPECT_EQ(fixed("(exit 1 2)"), "error: too many arg");
  EXPECT_EQ(fixed("(try 1)"), "error: too few arg");
}

struct exit_recorder : qotest::TestEvaluator {
  void system_exit_handler(qo_element_t value) override { seen = value.show(false); }
  std::string seen;
};

TEST(ExitForm, RunsTheExitHandlerAndStopsTheRun) {
  exit_recorder ev;
  ev.set_builtin_function("list", qotest::f_list);
  EXPECT_FALSE(ev.interpret_strings("(defvar ex-v 1) (exit (list 4)) (setq ex-v 2)", false));
  EXPECT_EQ(ev.seen, "(4)");
  EXPECT_EQ(ev.get_interrupt_type(), 0) << "the top level clears the exit";
  EXPECT_EQ(ev.get_environ()->fetch_global_var(qo_symbol_get("ex-v"))->get().show(false), "1");
}

qo_element_t f_request_exit(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  ev->set_exit_request(true);
  return qo_element_t();
}

// A requested exit fails the next step, be it a call, a pass of repeat, a walk of tagbody or a tail
// call's next round, as an exit; cleanup forms run meanwhile, and a protect that takes the exit
// meets it again at the next step. Each loop would end by itself with ran-out were its step not
// checked. The request holds until it is withdrawn.
TEST_F(FormsTest, ARequestedExitFailsTheNextStepAsAnExit) {
  ev.set_builtin_function("request-exit", f_request_exit);
  qo_var_t* flag = global("rq-flag", qo_element_t());
  // Calls itself in tail position once, after asking for the exit; ran-out at its next round.
  qo_element_t body = qotest::read_one(
      "((if rq-flag 'ran-out (progn (setq rq-flag #t) (request-exit) (spin))))");
  QoSmartPointer<qo_closure_t> spinner(ev.compile(qo_element_t(), body.get_cons()));
  body.nil();
  ASSERT_TRUE(spinner);
  ev.bind_function(qotest::name_of("spin"), spinner);
  struct {
    char const* text;
    int calls;  // of count
  } const cases[] = {
      {"(request-exit) (count)", 0},
      {"(request-exit) (repeat (if rq-flag (return 'ran-out)) (setq rq-flag #t))", 0},
      {"(request-exit) (tagbody a (if rq-flag (go b)) (setq rq-flag #t) (go a) b 'ran-out)", 0},
      {"(spin)", 0},
      {"(request-exit) (repeat (if rq-flag (return 'ran-out)) (protect (count)) (setq rq-flag #t))",
       0},
      {"(request-exit) (unwind-protect (count) (count) (repeat (count) (return 1)) (count))", 3},
      {"(request-exit) (try (count) nil (count) (unwind-protect 1 (count)))", 2},
  };
  for (auto const& c : cases) {
    flag->set_force(qo_element_t());
    qotest::calls = 0;
    EXPECT_EQ(pending(*this, c.text), QO_INT_EXIT) << c.text;
    EXPECT_EQ(qotest::calls, c.calls) << c.text;
    EXPECT_EQ(ev.cleanups_running, 0) << c.text;
    EXPECT_EQ(pending(*this, "(count)"), QO_INT_EXIT) << "the request holds: " << c.text;
    ev.set_exit_request(false);
    EXPECT_EQ(run("(count)"), std::to_string(qotest::calls + 1)) << c.text;
  }
}

// The request of another thread stops a loop that runs a built-in over and over (that would end
// with ran-out after a hundred million rounds): the top level clears the exit, no exit handler is
// called, and the request holds for the next text until it is withdrawn.
TEST(ExitForm, ARequestFromAnotherThreadStopsALoopAndHoldsUntilWithdrawn) {
  static std::atomic<long> rounds{0};
  exit_recorder ev;
  ev.set_builtin_function("zero?", qotest::f_zerop);
  ev.set_builtin_function("tick", [](int, qo_element_t*, QoEvaluatorBase*, bool) {
    return num(100000000 - ++rounds);
  });
  rounds = 0;
  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    while (rounds == 0 && !ended) std::this_thread::yield();
    ev.set_exit_request(true);
  });
  qo_element_t value;
  qo_element_t loop = qotest::read_one("(repeat (if (zero? (tick)) (return 'ran-out)))");
  EXPECT_FALSE(ev.evaluate(loop, true, &value, false)) << value.show(false);
  ended = true;
  stopper.join();
  loop.nil();
  EXPECT_EQ(ev.seen, "");
  EXPECT_EQ(ev.get_interrupt_type(), 0);
  const long before = rounds;
  EXPECT_FALSE(ev.interpret_strings("(tick)", false));
  EXPECT_EQ(rounds, before);
  ev.set_exit_request(false);
  EXPECT_TRUE(ev.interpret_strings("(tick)", false));
  EXPECT_EQ(rounds, before + 1);
}

// Cleanup code that loops outlives a request only for its grace, about a second from the first
// step that met it: then the request stops it too, however the cleanup loops (a loop of its own,
// the restart idiom that calls itself from its cleanup, the final forms of try). Each loop would
// end by itself after a minute, marking rq-flag, were its steps not stopped. A withdrawn request
// leaves the grace behind: the next request gives each case a whole one again.
TEST_F(FormsTest, ARequestStopsCleanupCodeAfterItsGrace) {
  using clock = std::chrono::steady_clock;
  static clock::time_point started;
  ev.set_builtin_function("request-exit", f_request_exit);
  ev.set_builtin_function("overdue?", [](int, qo_element_t*, QoEvaluatorBase*, bool) {
    return clock::now() - started > std::chrono::seconds(60) ? qo_element_t().t()
                                                             : qo_element_t().f();
  });
  qo_var_t* flag = global("rq-flag", qo_element_t());
  char const* const wait = "(repeat (count) (if (overdue?) (return (setq rq-flag 'ran-out))))";
  qo_element_t body = qotest::read_one(
      "((unwind-protect (repeat (request-exit) (count) (if (overdue?) (return (setq rq-flag "
      "'ran-out)))) (restart)))");
  QoSmartPointer<qo_closure_t> restart(ev.compile(qo_element_t(), body.get_cons()));
  body.nil();
  ASSERT_TRUE(restart);
  ev.bind_function(qotest::name_of("restart"), restart);
  std::string const cases[] = {
      std::string("(request-exit) (unwind-protect (count) ") + wait + ")",
      std::string("(unwind-protect (repeat (request-exit)) (unwind-protect 1 ") + wait + "))",
      std::string("(request-exit) (try (count) nil ") + wait + ")",
      "(restart)",
  };
  for (std::string const& text : cases) {
    flag->set_force(qo_element_t());
    qotest::calls = 0;
    started = clock::now();
    EXPECT_EQ(pending(*this, text.c_str()), QO_INT_EXIT) << text;
    EXPECT_GE(clock::now() - started, std::chrono::seconds(1)) << "the grace was cut: " << text;
    EXPECT_GT(qotest::calls, 0) << text;
    EXPECT_EQ(run("rq-flag"), "nil") << text;
    EXPECT_EQ(ev.cleanups_running, 0) << text;
    ev.set_exit_request(false);
  }
}

struct report_recorder : qotest::TestEvaluator {
  void system_error_handler(char const* message, qo_cons_t*) override {
    errors.push_back(message);
  }
  std::vector<std::string> errors;
};

// A host's text or top-level form that starts while a request holds is not run, and the host
// hears why; one that the request stops once begun ends in silence, as after an exit, and with
// it the rest of its text, even where every form of a text runs whatever the last one did.
TEST(ExitForm, AScriptStartedWhileARequestHoldsSaysWhy) {
  report_recorder ev;
  ev.set_builtin_function("count", qotest::f_count);
  ev.set_builtin_function("request-exit", f_request_exit);
  qotest::calls = 0;
  EXPECT_FALSE(ev.interpret_strings("(count) (request-exit) (count) (count)", true));
  EXPECT_EQ(qotest::calls, 1);
  EXPECT_TRUE(ev.errors.empty());
  qo_element_t form = qotest::read_one("(count)");
  EXPECT_FALSE(ev.evaluate(form, true, nullptr, false));
  EXPECT_FALSE(ev.interpret_strings("(count)", true));
  form.nil();
  EXPECT_EQ(qotest::calls, 1);
  EXPECT_EQ(ev.errors, std::vector<std::string>(2, "not run: an exit is requested"));
  EXPECT_EQ(ev.get_interrupt_type(), 0);
  ev.set_exit_request(false);
  EXPECT_TRUE(ev.interpret_strings("(count)", true));
  EXPECT_EQ(qotest::calls, 2);
  EXPECT_EQ(ev.errors.size(), 2u);
}

// The texts an embedder's own error handler closure heard.
std::vector<std::string> heard;
qo_element_t f_hear(int argc, qo_element_t* argv, QoEvaluatorBase*, bool) {
  if (argc > 0 && argv[0].get_string()) heard.push_back(argv[0].get_string()->c_str());
  return qo_element_t();
}

// An embedder's own error handler, a closure, hears the refusal of a text started while a request
// holds, also long after the request stopped a script (its grace spent). Once the request is
// withdrawn nothing of it is left: a syntax error after it is heard, and so is an error in a
// text that runs on to its end.
TEST(ExitForm, AUserErrorHandlerHearsTheRefusalAndNothingOfItOutlivesTheWithdrawal) {
  report_recorder ev;
  ev.set_builtin_function("count", qotest::f_count);
  ev.set_builtin_function("hear", f_hear);
  ev.set_builtin_function("request-exit", f_request_exit);
  qo_element_t parameters = qotest::read_one("(message conditions)");
  qo_element_t body = qotest::read_one("((hear message))");
  QoSmartPointer<qo_closure_t> handler(ev.compile(parameters, body.get_cons()));
  body.nil();
  ASSERT_TRUE(handler);
  ev.set_user_error_handler(handler);
  heard.clear();
  qotest::calls = 0;
  EXPECT_FALSE(ev.interpret_strings("(request-exit) (count)", true));
  for (std::string grace_spent : {"", "spent"}) {
    if (!grace_spent.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_FALSE(ev.interpret_strings("(count)", true)) << grace_spent;
    EXPECT_EQ(heard, std::vector<std::string>{"not run: an exit is requested"}) << grace_spent;
    EXPECT_EQ(ev.get_interrupt_type(), 0) << grace_spent;
    heard.clear();
  }
  ev.set_exit_request(false);
  EXPECT_FALSE(ev.interpret_strings("(count) (count", true));
  EXPECT_EQ(heard, std::vector<std::string>{"syntax error at line 1"});
  EXPECT_FALSE(ev.interpret_strings("(unbound-name) (count)", true));
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].rfind("function not found unbound-name", 0), 0u) << heard[1];
  EXPECT_EQ(qotest::calls, 2);
  EXPECT_TRUE(ev.errors.empty());
  ev.set_user_error_handler(nullptr);
}

TEST_F(FormsTest, BackQuoteBuildsFreshLists) {
  global("bq-x", num(1));
  global("bq-y", f_list(2, std::array<qo_element_t, 2>{num(2), num(3)}.data(), &ev, false));
  exit_case const cases[] = {
      {"`(a ,bq-x ,@bq-y b)", "(a 1 2 3 b)"},
      {"`(a ,@nil)", "(a)"},
      {"`(a ',@bq-y)", "(a '2 '3)"},
      {"`(a '(,@bq-y))", "(a '(2 3))"},
      {"``(a ,,@bq-y)", "`(a ,2 ,3)"},
      {"`(a `(b ,(c ,bq-x)))", "(a `(b ,(c 1)))"},
      {"`(a `(b \\(c ,bq-x)))", "(a `(b (c 1)))"},
      {"`(a `(b \\+(c ,bq-x)))", "(a `(b \\(c 1)))"},
      {"`,bq-x", "1"},
      {"`bq-x", "bq-x"},
      {"`(a ,@5)", "error: ,@: list requored. but 5 is not a list"},
      {"`(a ,(fail))", "error: failed"},
  };
  check_exits(*this, cases);
  qo_element_t spliced;
  qo_element_t form = qotest::read_one("`(,@bq-y)");
  ASSERT_TRUE(ev.evaluate(form, false, &spliced, false));
  qo_element_t y = ev.get_environ()->fetch_global_var(qo_symbol_get("bq-y"))->get();
  EXPECT_NE(spliced.get_cons(), y.get_cons()) << "a splice copies the list";
}

}  // namespace
