// Noise on the receive line: the share of echoes the simulator garbles, the
// same ones again for the same seed, on its own and through the real termios
// device against ds18b20-sim.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "link/one_wire.h"
#include "link/serial_link.h"
#include "platform/serial.h"
#include "sim/line_noise.h"
#include "sim_process.h"

namespace {

constexpr int kDraws = 200000;

std::vector<std::uint8_t> Masks(sim::LineNoise& noise, int count) {
  std::vector<std::uint8_t> masks;
  for (int i = 0; i < count; ++i) masks.push_back(noise.NextMask());
  return masks;
}

TEST(LineNoise, TheSameSeedGarblesTheSameEchoesAndAnotherOthers) {
  sim::LineNoise first(7);
  sim::LineNoise again(7);
  sim::LineNoise other(8);
  for (sim::LineNoise* noise : {&first, &again, &other}) noise->SetPercent(30);
  const std::vector<std::uint8_t> masks = Masks(first, 1000);
  EXPECT_EQ(Masks(again, 1000), masks);
  EXPECT_NE(Masks(other, 1000), masks);
}

TEST(LineNoise, GarblesTheShareSetWithNonZeroBytes) {
  for (const double percent : {0.5, 3.0, 50.0}) {
    sim::LineNoise noise;
    noise.SetPercent(percent);
    int garbled = 0;
    for (int i = 0; i < kDraws; ++i) garbled += noise.NextMask() != 0 ? 1 : 0;
    // Five standard deviations of the binomial share either way.
    const double share = percent / 100.0;
    const double spread = 5.0 * 100.0 * std::sqrt(share * (1.0 - share) / kDraws);
    EXPECT_NEAR(100.0 * garbled / kDraws, percent, spread) << percent;
  }
  sim::LineNoise all;
  all.SetPercent(100);
  std::array<int, 256> seen{};
  for (int i = 0; i < kDraws; ++i) ++seen[all.NextMask()];
  EXPECT_EQ(seen[0], 0) << "every echo garbled, none XORed with 0";
  for (int byte = 1; byte < 256; ++byte) EXPECT_GT(seen[static_cast<std::size_t>(byte)], 0) << byte;
}

TEST(LineNoise, IsOffAtNoneAndAfterBeingSetBackToIt) {
  sim::LineNoise noise;
  EXPECT_FALSE(noise.On());
  noise.SetPercent(0.001);
  EXPECT_TRUE(noise.On());
  noise.SetPercent(0);
  EXPECT_FALSE(noise.On());
}

constexpr int kIdleSlots = 400;
constexpr int kEchoTimeoutMs = 3000;

// The echoes of idle slots, which a clean line gives back as 0xFF, from a
// simulator started with options.
std::vector<std::uint8_t> IdleEchoes(const std::vector<std::string>& options) {
  SimProcess sim(options, false);
  EXPECT_TRUE(sim.Ready());
  const PortId port = OpenSensorPort("COM3", UseCurrentPort);
  EXPECT_NE(port, 0);
  EXPECT_EQ(SetBaudRate(port, 115200), 1);
  const std::vector<std::uint8_t> slots(kIdleSlots, 0xFF);
  EXPECT_EQ(SerialWrite(port, slots.data(), kIdleSlots), kIdleSlots);
  std::vector<std::uint8_t> echoes(kIdleSlots);
  echoes.resize(static_cast<std::size_t>(
      SerialReadWithin(port, echoes.data(), kIdleSlots, kEchoTimeoutMs)));
  CloseSensorPort(port);
  return echoes;
}

int Garbled(const std::vector<std::uint8_t>& echoes) {
  int garbled = 0;
  for (const std::uint8_t echo : echoes) garbled += echo != 0xFF ? 1 : 0;
  return garbled;
}

class SimNoise : public testing::Test {
 protected:
  void TearDown() override { SerialClose(-1); }
};

TEST_F(SimNoise, TheSameSeedGarblesTheSameEchoesOfARun) {
  const std::vector<std::uint8_t> clean = IdleEchoes({});
  ASSERT_EQ(clean.size(), static_cast<std::size_t>(kIdleSlots));
  EXPECT_EQ(Garbled(clean), 0) << "no noise unless asked for";

  const std::vector<std::uint8_t> first = IdleEchoes({"--noise", "30", "--seed", "7"});
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kIdleSlots)) << "noise loses no echo";
  EXPECT_EQ(IdleEchoes({"--noise", "30", "--seed", "7"}), first);
  EXPECT_NE(IdleEchoes({"--noise", "30", "--seed", "8"}), first);
  // 30 % of 400 is 120, give or take 9 for one standard deviation.
  EXPECT_GT(Garbled(first), 80);
  EXPECT_LT(Garbled(first), 160);
}

TEST_F(SimNoise, GarblesAResetsEchoAndStopsAtNone) {
  SimProcess sim({"--noise", "100"});
  ASSERT_TRUE(sim.Ready());
  ASSERT_NE(OpenSensorPort("COM3", UseCurrentPort), 0);
  OneWireReset(UseCurrentPort);
  std::vector<TraceLine> bytes = sim.ByteTrace();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back().in, "F0");
  EXPECT_NE(bytes.back().out, "E0");
  EXPECT_NE(bytes.back().event.find("reset presence [noise: echo 0xE0 garbled to 0x"),
            std::string::npos)
      << bytes.back().event;
  ASSERT_EQ(sim.Command("noise 0"), "ok noise 0");
  EXPECT_EQ(OneWireReset(UseCurrentPort), 1);
  bytes = sim.ByteTrace();
  EXPECT_EQ(bytes.back().out, "E0");
  EXPECT_EQ(bytes.back().event, "reset presence");
  EXPECT_EQ(sim.Command("noise 101"),
            "error noise takes the share of echoes garbled, 0 to 100 percent");
}

}  // namespace
