// The fixed numbers of the engine's supervision and of the single instance,
// written out here as literals: a test that compared with the constant itself
// would pass whatever the constant said.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/shutdown.h"
#include "ready/reader.h"
#include "ready/watcher.h"
#include "toolkit/single_instance_limits.h"

namespace quelmar {
namespace {

using namespace std::chrono_literals;

TEST(FixedNumbers, AreTheAgreedOnes) {
  EXPECT_EQ(kShutdownGrace, 300ms);
  EXPECT_EQ(kReadinessLimit, 90s);
  EXPECT_EQ(kReadChunk, 8192u);
  EXPECT_EQ(kFindAttempts, 40);
  EXPECT_EQ(kFindPause, 25ms);
  EXPECT_EQ(kHandOverBound, 10s);
}

}  // namespace
}  // namespace quelmar
