// The fixture every test of qo_tests shares, so that the whole program can run
// as one process: each test leaves the process-wide state of the library as
// it found it.
//
// After each test, the global variables (shared by every evaluator; any
// top-level setq makes one) are dropped and a collection frees what they and
// the test's own cycles held. The test then fails if heap objects are still
// in the collector's list (a reference the test never released, or an object
// built on the stack), or if it left the default character set, the search
// list or a requested collection changed.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "qo/charset.h"
#include "qo/environ.h"
#include "qo/gc.h"
#include "qo/qo.h"

namespace {

class Isolation : public ::testing::EmptyTestEventListener {
  void OnTestStart(::testing::TestInfo const&) override {
    objects = GCAdmin.size();
    charset = QoCharSetRoot::get_system_default();
    search_paths = Qo::get_search_paths();
  }

  // Runs before the result is printed (end events reach the listeners
  // added last first), so a failure here counts for the test.
  void OnTestEnd(::testing::TestInfo const&) override {
    EXPECT_FALSE(QoAllocatorBase::gc_required()) << "the test left a collection requested";
    EXPECT_EQ(QoCharSetRoot::get_system_default(), charset)
        << "the test changed the default character set";
    EXPECT_EQ(Qo::get_search_paths(), search_paths) << "the test changed the search list";
    QoEvaluatorBase::Environment::global_scope().clear();
    Qo::gc();
    EXPECT_EQ(GCAdmin.size(), objects) << "the test left heap objects in the collector's list";
  }

  size_t objects = 0;
  QoCharSetBase const* charset = nullptr;
  std::list<std::string> search_paths;
};

// Registered before main runs; the listener list owns it.
bool const registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Isolation);
  return true;
}();

}  // namespace
