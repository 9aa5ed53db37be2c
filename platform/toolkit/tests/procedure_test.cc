/*
 * Checks how procedures bound to an object run: by trigger or by name, in binding order, and what
 * happens when a procedure changes the list, throws, or deletes its own object during the run. The
 * probe functions append to one shared vector, and the tests compare it with the expected
 * sequence. The fixture empties that vector before a test starts; tests with several phases clear
 * it again in between.
 */
#include "platform/toolkit/procedure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/toolkit/object.h"
#include "platform/toolkit/widget.h"

namespace {

// At namespace scope because the lambdas bound below capture nothing, so they can reach only
// globals and statics.
std::vector<std::string> procedure_ran;

void proc_a(WSCbase*) { procedure_ran.push_back("A"); }
void proc_b(WSCbase*) { procedure_ran.push_back("B"); }
void proc_c(WSCbase*) { procedure_ran.push_back("C"); }
void proc_named(WSCbase* o) { procedure_ran.push_back(o->getInstanceName()); }

// Constructed during static initialization, so both names can be looked up before the first test
// runs.
const WSCfunctionRegister reg_a(proc_a, "proc_a");
const WSCfunctionRegister reg_b(proc_b, "proc_b");

// Uses `name` both as the procedure's name and as its function's name. Tests keep the returned
// pointer to change the trigger or to remove the procedure; they do not delete it themselves.
WSCprocedure* bind_procedure(WSCbase* o, const char* name, long trigger, WSCprocedureFunction f) {
  auto* p = new WSCprocedure(name, trigger);
  p->setFunction(f, name);
  o->addProcedure(p);
  return p;
}

class Procedures : public ::testing::Test {
 protected:
  void SetUp() override { procedure_ran.clear(); }
};

TEST_F(Procedures, OneTriggerRunsInBindingOrderAndTriggerChangesCountAtOnce) {
  WSCvlabel label(nullptr, "label");
  bind_procedure(&label, "A", WSEV_ACTIVATE, proc_a);
  WSCprocedure* b = bind_procedure(&label, "B", WSEV_ACTIVATE, proc_b);
  bind_procedure(&label, "C", WSEV_ACTIVATE, proc_c);
  bind_procedure(&label, "V", WSEV_VALUE_CH, proc_named);
  EXPECT_EQ(label.execProcedure(WSEV_ACTIVATE), 3);
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(label.getLastEvent(), WSEV_ACTIVATE);
  procedure_ran.clear();
  // B stays bound but no longer matches WSEV_ACTIVATE, so the next run gives A, C.
  b->setTrigger(WSEV_NONE);
  label.execProcedure(WSEV_ACTIVATE);
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"A", "C"}));
  procedure_ran.clear();
  // A run by name ignores the trigger, so B still runs. A run of WSEV_NONE matches nothing,
  // although B now carries that very value.
  EXPECT_EQ(label.execProcedure("B"), 1);
  EXPECT_EQ(label.execProcedure(WSEV_NONE), 0);
  EXPECT_EQ(label.execProcedure("nosuch"), 0);
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"B"}));
}

TEST_F(Procedures, ByNameRunsEveryProcedureOfThatNameInBindingOrder) {
  WSCvlabel label(nullptr, "label");
  bind_procedure(&label, "same", WSEV_ACTIVATE, proc_a);
  bind_procedure(&label, "other", WSEV_ACTIVATE, proc_b);
  // Bound to another trigger on purpose: the name alone selects it, so the count is 2.
  bind_procedure(&label, "same", WSEV_MOUSE_PRESS, proc_c);
  EXPECT_EQ(label.execProcedure("same"), 2);
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"A", "C"}));
}

TEST_F(Procedures, ATriggerChangedDuringARunCountsWhenItsTurnComes) {
  // Static so that the captureless lambda can reach it; it is set after that lambda is bound but
  // before the run starts.
  static WSCprocedure* later = nullptr;
  WSCvlabel label(nullptr, "label");
  bind_procedure(&label, "first", WSEV_ACTIVATE, [](WSCbase*) {
    procedure_ran.push_back("first");
    later->setTrigger(WSEV_NONE);
  });
  later = bind_procedure(&label, "later", WSEV_ACTIVATE, proc_b);
  // Both procedures match when the run begins. The trigger is looked at again when a procedure's
  // turn comes, so "later" is passed over.
  label.execProcedure(WSEV_ACTIVATE);
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"first"}));
}

TEST_F(Procedures, RegisteredFunctionsBindByName) {
  WSCvlabel label(nullptr, "label");
  auto* p = new WSCprocedure("p", WSEV_ACTIVATE);
  EXPECT_TRUE(p->setFunction("proc_b"));
  // A failed lookup leaves the earlier binding in place, as the next two checks show.
  EXPECT_FALSE(p->setFunction("no_such_function"));
  EXPECT_EQ(p->getFunction(), proc_b);
  EXPECT_STREQ(p->getFunctionName(), "proc_b");
  label.addProcedure(p);
  // Adding the same procedure twice is refused, so the run below records B once.
  EXPECT_FALSE(label.addProcedure(p));
  label.execProcedure(WSEV_ACTIVATE);
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"B"}));
  EXPECT_TRUE(label.delProcedure(p));
  EXPECT_EQ(label.getProcedureCount(), 0u);
  EXPECT_EQ(WSCfunctionRegister::find("nosuch"), nullptr);
}

TEST_F(Procedures, InitializeRunsByFirstBindingOrderEachObjectOnce) {
  WSCform x(nullptr, "X");
  WSCform y(nullptr, "Y");
  // X is constructed first but Y is bound first, and that decides the order. Y's two procedures
  // run together, so bindings Y, X, Y give Y, Y, X.
  bind_procedure(&y, "init", WSEV_INITIALIZE, proc_named);
  bind_procedure(&x, "init", WSEV_INITIALIZE, proc_named);
  bind_procedure(&y, "init2", WSEV_INITIALIZE, proc_named);
  WSGIappObjectList()->execInitialize();
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"Y", "Y", "X"}));
  procedure_ran.clear();
  WSGIappObjectList()->execInitialize();
  // X has already been initialized, so a procedure bound to it afterwards does not run.
  bind_procedure(&x, "init3", WSEV_INITIALIZE, proc_named);
  WSGIappObjectList()->execInitialize();
  EXPECT_TRUE(procedure_ran.empty());
  WSCvlabel z(&x, "Z");
  auto* p = bind_procedure(&z, "late", WSEV_NONE, proc_named);
  // Z becomes due for initialization through the trigger change, not through the binding, which
  // was made with WSEV_NONE.
  p->setTrigger(WSEV_INITIALIZE);
  WSGIappObjectList()->execInitialize();
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"Z"}));
}

TEST_F(Procedures, AnExceptionIsReportedOnceAndTheRunGoesOn) {
  WSCvlabel label(nullptr, "label");
  bind_procedure(&label, "thrower", WSEV_ACTIVATE,
                 [](WSCbase*) { throw std::runtime_error("boom"); });
  bind_procedure(&label, "after", WSEV_ACTIVATE, proc_b);
  ::testing::internal::CaptureStderr();
  // The exception must not leave this call: it becomes one line on stderr, made of the procedure's
  // name and the what() text.
  label.execProcedure(WSEV_ACTIVATE);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "procedure thrower: boom\n");
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"B"}));
}

TEST_F(Procedures, DeletingItsOwnFormStopsTheRun) {
  // On the heap because the procedure destroys it; a form on the stack would be destroyed a second
  // time at the end of the scope.
  WSCbase* form = new WSCform(nullptr, "form");
  auto* label = new WSCvlabel(form, "label");
  bind_procedure(label, "killer", WSEV_ACTIVATE, [](WSCbase* o) {
    procedure_ran.push_back("killer");
    WSGFdestroyWindow(o->getParent());
  });
  bind_procedure(label, "sibling", WSEV_ACTIVATE, proc_b);
  WSChandle<WSCbase> h = form->handle();
  // The label goes with its form during this call, so afterwards only the handle and the vector
  // may be used.
  label->execProcedure(WSEV_ACTIVATE);
  EXPECT_EQ(procedure_ran, (std::vector<std::string>{"killer"}));
  EXPECT_FALSE(h);
}

// A delete procedure of a label deletes its form: the form and the label's sibling go, the
// label's deletion goes on without its parent; nothing waits for ever, nothing is left.
TEST_F(Procedures, ADeleteProcedureThatDeletesItsParentEndsBoth) {
  // Both ways of deleting the label must give the same order.
  for (bool by_destroy : {true, false}) {
    procedure_ran.clear();
    auto* form = new WSCform(nullptr, "form");
    auto* label = new WSCvlabel(form, "label");
    auto* sibling = new WSCvlabel(form, "sibling");
    bind_procedure(label, "killer", WSEV_DELETE, [](WSCbase* o) {
      procedure_ran.push_back("killer");
      WSGFdestroyWindow(o->getParent());
    });
    bind_procedure(label, "after", WSEV_DELETE, [](WSCbase* o) {
      procedure_ran.push_back(o->getParent() ? "after, with a parent" : "after");
    });
    bind_procedure(form, "form", WSEV_DELETE, proc_named);
    bind_procedure(sibling, "sibling", WSEV_DELETE, proc_named);
    WSChandle<WSCbase> f = form->handle(), l = label->handle();
    if (by_destroy)
      WSGFdestroyWindow(label);
    else
      delete label;
    // "killer" destroys the form while the label is being deleted: the form's procedure runs, then
    // the sibling's, and only then the label's second one, which finds no parent.
    EXPECT_EQ(procedure_ran, (std::vector<std::string>{"killer", "form", "sibling", "after"}))
        << by_destroy;
    EXPECT_FALSE(f);
    EXPECT_FALSE(l);
    EXPECT_EQ(WSGIappObjectList()->size(), 0u);
  }
}

TEST_F(Procedures, ADeletedProcedureDoesNotRunLaterInTheSameRun) {
  static WSCprocedure* victim = nullptr;
  WSCvlabel label(nullptr, "label");
  // Removes a procedure that the current run has yet to reach; the run must not call it through a
  // stale pointer.
  bind_procedure(&label, "first", WSEV_ACTIVATE, [](WSCbase* o) { o->delProcedure(victim); });
  victim = bind_procedure(&label, "victim", WSEV_ACTIVATE, proc_b);
  label.execProcedure(WSEV_ACTIVATE);
  EXPECT_TRUE(procedure_ran.empty());
}

}  // namespace
