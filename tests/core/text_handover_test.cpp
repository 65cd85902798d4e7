#include "platform/text_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<int, std::string>> g_applied;
std::atomic<int> g_wakes{0};

void Wake() { ++g_wakes; }
void Apply(int id, const std::string& text) { g_applied.emplace_back(id, text); }

class TextHandoverTest : public testing::Test {
 protected:
  void SetUp() override {
    RestartTextHandover();
    g_applied.clear();
    g_wakes = 0;
  }
  void TearDown() override { RestartTextHandover(); }
};

}  // namespace

TEST_F(TextHandoverTest, SetterWaitsUntilTheTextIsApplied) {
  std::atomic<bool> returned{false};
  std::thread setter([&] {
    HandOverText(2, "Порт открыт", Wake);
    HandOverText(3, "25.1 °C", Wake);
    returned = true;
  });
  while (g_wakes == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  while (!returned) ApplyHandedOverTexts(Apply);
  setter.join();
  EXPECT_EQ(g_applied, (std::vector<std::pair<int, std::string>>{{2, "Порт открыт"},
                                                                  {3, "25.1 °C"}}));
}

TEST_F(TextHandoverTest, StopReleasesTheSetterAndDropsLaterTexts) {
  std::thread setter([] { HandOverText(2, "waiting", Wake); });
  while (g_wakes == 0) std::this_thread::yield();
  StopTextHandover();
  setter.join();
  HandOverText(2, "after the stop", Wake);
  ApplyHandedOverTexts(Apply);
  EXPECT_TRUE(g_applied.empty());
  EXPECT_EQ(g_wakes, 1);
}
