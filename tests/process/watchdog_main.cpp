// The group tests again, with the engine's watchdog running as in the
// shell: started first, before any thread, as main does.
#include <gtest/gtest.h>

#include "engine/watchdog.h"

int main(int argc, char** argv) {
  quelmar::start_engine_watchdog();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
