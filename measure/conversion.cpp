#include "measure/conversion.h"

#include <algorithm>

#include "base/status.h"
#include "measure/crc8.h"
#include "measure/transaction.h"
#include "platform/clock.h"

namespace {

constexpr std::uint8_t kWriteScratchpad = 0x4E;
constexpr std::uint8_t kCopyScratchpad = 0x48;
constexpr std::uint8_t kRecallE2 = 0xB8;
constexpr std::uint8_t kReadPowerSupply = 0xB4;

// tCONV maximum by resolution, 9 to 12 bits, in ms rounded up.
constexpr std::int32_t kConversionBoundMs[] = {94, 188, 375, 750};
// A sensor on parasite power is given the bound and this margin for its
// clock, as the window's fixed wait (800 ms at 12 bits) gives it.
constexpr std::int32_t kParasiteMarginMs = kConversionWaitMs - 750;
// A conversion ends by its resolution's bound and, on a real sensor, in its
// last quarter: read slots are looked at there only, six to the quarter (at
// 12 bits one each 31 ms, so that a reading ends within 60 ms of the
// conversion even after the read's 152 slots), and a conversion costs ten
// looks instead of one every few ms. Below
// the resolution asked for, only the bound itself is looked at: a sensor
// still busy there is not at that resolution, and one that is has been done
// since then at the latest. A sensor left at a lower resolution than asked
// is read at most a quarter of its bound after it is done.
constexpr std::int32_t kQuarterStartNumerator = 3;
constexpr std::int32_t kQuarterStartDenominator = 4;
constexpr std::int32_t kPollsAQuarter = 6;
// Copy Scratchpad's EEPROM write (tWR maximum).
constexpr std::int32_t kEepromWriteMs = 10;

// The scratchpad's TH, TL and configuration bytes.
constexpr int kThByte = 2;
constexpr int kTlByte = 3;
constexpr int kConfigurationByte = 4;
// The resolution sits in bits 6 and 5 (R1, R0); the low five always read 1.
constexpr int kResolutionShift = 5;
constexpr std::uint8_t kConfigurationFixedBits = 0x1F;

int PlannedBits(const ConversionPlan& plan) {
  return plan.resolutionBits != 0 ? plan.resolutionBits : kMostResolutionBits;
}

bool ValidBlock(const Scratchpad& read) {
  return std::any_of(read.begin(), read.end(), [](std::uint8_t b) { return b != 0; }) &&
         OneWireCrc8(read.data(), kScratchpadSize - 1) == read[kScratchpadSize - 1];
}

// A reset, the address, the command and its data bytes, in one block.
Step Command(const RomCode* code, std::initializer_list<std::uint8_t> bytes, PortId port) {
  if (const Step reset = ResetStep(port); reset != Step::Done) return reset;
  SlotBlock block;
  AddAddress(block, code);
  for (const std::uint8_t byte : bytes) block.AddByte(byte);
  return ExchangeStep(block, port);
}

// Read Power Supply: every sensor on its own supply answers 1; one on
// parasite power pulls the slot to 0.
Step ReadPowerSupply(PortId port, bool& parasite) {
  if (const Step reset = ResetStep(port); reset != Step::Done) return reset;
  SlotBlock block{kSkipRom, kReadPowerSupply};
  block.AddBit(1);
  const Step sent = ExchangeStep(block, port);
  parasite = sent == Step::Done && block.BitAt(block.Size() - 1) == 0;
  return sent;
}

// When, elapsed ms after Convert T, the next read slot goes out, for
// sensors of at most bits: the bound of each lower resolution, then the last
// quarter of bits' own bound.
std::int32_t NextLookMs(std::int32_t elapsed, int bits) {
  for (int resolution = kLeastResolutionBits; resolution < bits; ++resolution) {
    if (elapsed < ConversionBoundMs(resolution)) return ConversionBoundMs(resolution);
  }
  const std::int32_t bound = ConversionBoundMs(bits);
  const std::int32_t from = bound * kQuarterStartNumerator / kQuarterStartDenominator;
  const std::int32_t step = (bound - from + kPollsAQuarter - 1) / kPollsAQuarter;
  if (elapsed < from) return from;
  return std::min(bound, elapsed + step);
}

// Read slots until they read 1, the sensors done, or the bound for bits.
Step PollUntilDone(std::int32_t start, int bits, PortId port) {
  const std::int32_t boundMs = ConversionBoundMs(bits);
  for (;;) {
    const std::int32_t elapsed = ElapsedMs(start, ClockMs());
    if (elapsed >= boundMs) return Step::Done;
    if (const Step waited = WaitStep(NextLookMs(elapsed, bits) - elapsed); waited != Step::Done) {
      return waited;
    }
    // A look may answer a few ms late: the next is tens of ms away.
    SlotBlock slot;
    slot.AddBit(1);
    if (const Step polled = ExchangeStep(slot, port, EchoWait::AfterLatency); polled != Step::Done) {
      return polled;
    }
    if (slot.BitAt(0) == 1) return Step::Done;
  }
}

}  // namespace

std::int32_t ConversionBoundMs(int resolutionBits) {
  const int bits = std::clamp(resolutionBits, kLeastResolutionBits, kMostResolutionBits);
  return kConversionBoundMs[bits - kLeastResolutionBits];
}

Step WriteResolution(const RomCode* code, const ConversionPlan& plan, PortId port) {
  if (plan.resolutionBits == 0) return Step::Done;
  // What the EEPROM holds then stands in the scratchpad, so the copy is made
  // only when it would change something: the EEPROM wears with each write.
  if (plan.save) {
    if (const Step recalled = Command(code, {kRecallE2}, port); recalled != Step::Done) return recalled;
  }
  Scratchpad read{};
  if (const Step got = ReadScratchpadStep(code, read, port); got != Step::Done) return got;
  const std::uint8_t wanted = ConfigurationFor(plan.resolutionBits);
  if (!ValidBlock(read) || read[kConfigurationByte] == wanted) return Step::Done;
  const Step written =
      Command(code, {kWriteScratchpad, read[kThByte], read[kTlByte], wanted}, port);
  if (written != Step::Done || !plan.save) return written;
  if (const Step copied = Command(code, {kCopyScratchpad}, port); copied != Step::Done) return copied;
  return WaitStep(kEepromWriteMs);
}

Step ConvertAndWait(const ConversionPlan& plan, PortId port) {
  bool parasite = false;
  if (const Step power = ReadPowerSupply(port, parasite); power != Step::Done) return power;
  if (const Step convert = Command(nullptr, {kConvertT}, port); convert != Step::Done) return convert;
  const std::int32_t start = ClockMs();
  const int bits = PlannedBits(plan);
  if (parasite) return WaitStep(ConversionBoundMs(bits) + kParasiteMarginMs);
  return PollUntilDone(start, bits, port);
}
