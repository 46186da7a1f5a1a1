// The main of every test program: GoogleTest with the process-wide state
// reset before each test starts, so no test sees what an earlier one left.
#include <gtest/gtest.h>

#include "tests/support/process_state.h"

namespace {

class ResetBeforeEachTest final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    if (!test_support::reset_process_state()) {
      ADD_FAILURE() << "the process could not return to the directory it started in";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
  return RUN_ALL_TESTS();
}
