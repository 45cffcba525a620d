#include "pages/reload_budget.h"

#include <gtest/gtest.h>

namespace quelmar::pages {
namespace {

using namespace std::chrono_literals;
const ReloadBudget::Clock::time_point t0{};

TEST(ReloadBudget, ThreeReloadsAMinuteThenTheSamePageIsLeftUntilReset) {
  ReloadBudget budget;
  EXPECT_TRUE(budget.take("http://127.0.0.1:8788/", t0));
  EXPECT_TRUE(budget.take("http://127.0.0.1:8788/", t0 + 1s));
  EXPECT_TRUE(budget.take("http://127.0.0.1:8788/", t0 + 2s));
  EXPECT_FALSE(budget.take("http://127.0.0.1:8788/", t0 + 3s));
  // Left for good, not merely until the minute is over.
  EXPECT_FALSE(budget.take("http://127.0.0.1:8788/", t0 + 10min));
  budget.reset();
  EXPECT_TRUE(budget.take("http://127.0.0.1:8788/", t0 + 10min));
}

TEST(ReloadBudget, ReloadsOlderThanAMinuteNoLongerCount) {
  ReloadBudget budget;
  for (auto at : {0s, 30s, 59s}) EXPECT_TRUE(budget.take("p", t0 + at)) << at.count();
  // The first has aged out at 60 s; two remain within the minute.
  EXPECT_TRUE(budget.take("p", t0 + 60s));
  EXPECT_FALSE(budget.take("p", t0 + 61s));
}

TEST(ReloadBudget, EachPageHasItsOwnCount) {
  ReloadBudget budget;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.take("a", t0));
  EXPECT_FALSE(budget.take("a", t0));
  EXPECT_TRUE(budget.take("b", t0));
  EXPECT_TRUE(budget.take("a", t0 + 1s));  // a page shown again counts afresh
}

}  // namespace
}  // namespace quelmar::pages
