#include "sim/one_wire_bus.h"

namespace sim {
namespace {

// A low pulse this long is a reset (tRSTL minimum 480 us).
constexpr double kResetMinUs = 480.0;
// After the reset pulse the device waits 15-60 us (tPDHIGH), then holds the
// line low for 60-240 us (tPDLOW): values inside both windows.
constexpr double kPresenceWaitUs = 30.0;
constexpr double kPresenceLowUs = 120.0;
// The device samples a slot 15-60 us after its falling edge, typically at 30,
// and a 0 that it sends holds the line low that long from the edge.
constexpr double kDeviceSampleUs = 30.0;
constexpr double kDeviceSendLowUs = 30.0;
constexpr double kMicrosecondsPerSecond = 1e6;

double BitUs(int baud) { return kMicrosecondsPerSecond / baud; }

// Frame bit 0 is the start bit, 1 to 8 the data bits, 9 the stop bit; the
// line is idle (high) after it.
bool MasterLowAt(std::uint8_t sent, int baud, double us) {
  const auto frameBit = static_cast<int>(us / BitUs(baud));
  if (frameBit == 0) return true;
  if (frameBit > 8) return false;
  return ((sent >> (frameBit - 1)) & 1) == 0;
}

// The echo when the device holds the line low from lowFromUs to lowToUs.
std::uint8_t Echo(std::uint8_t sent, int baud, double lowFromUs, double lowToUs) {
  std::uint8_t echo = sent;
  for (int bit = 0; bit < 8; ++bit) {
    const double sampledAt = (1.5 + bit) * BitUs(baud);
    if (sampledAt >= lowFromUs && sampledAt < lowToUs) {
      echo = static_cast<std::uint8_t>(echo & ~(1U << bit));
    }
  }
  return echo;
}

BusByte Reset(Thermometer* devices, std::size_t count, std::uint8_t sent, int baud, double lowUs) {
  for (std::size_t i = 0; i < count; ++i) devices[i].Reset();
  if (count == 0) return {sent, "reset, no presence: no device on the bus"};
  const double presenceFrom = lowUs + kPresenceWaitUs;
  const std::uint8_t echo = Echo(sent, baud, presenceFrom, presenceFrom + kPresenceLowUs);
  return {echo, count == 1 ? "reset presence"
                           : "reset presence of " + std::to_string(count) + " devices"};
}

// One device's event alone as it is; several each after its ROM code.
BusByte PlayOn(Thermometer* devices, std::size_t count, std::uint8_t sent, int baud,
               Clock::time_point now) {
  if (baud <= 0) return {sent, "unknown baud, not seen by the device"};
  const double low = LowPulseUs(sent, baud);
  if (low >= kResetMinUs) return Reset(devices, count, sent, baud, low);
  BusByte result{sent, count == 0 ? "no device on the bus" : ""};
  bool pulled = false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string event;
    pulled = devices[i].Slot(MasterLowAt(sent, baud, kDeviceSampleUs), now, event) || pulled;
    if (count == 1) result.event = std::move(event);
    else result.event += (i == 0 ? "" : "; ") + devices[i].RomName() + ' ' + event;
  }
  if (pulled) result.echo = Echo(sent, baud, 0.0, kDeviceSendLowUs);
  return result;
}

}  // namespace

double LowPulseUs(std::uint8_t sent, int baud) {
  int lowBits = 1;  // the start bit
  while (lowBits <= 8 && ((sent >> (lowBits - 1)) & 1) == 0) ++lowBits;
  return lowBits * BitUs(baud);
}

BusByte PlayByte(Thermometer& device, std::uint8_t sent, int baud, Clock::time_point now) {
  return PlayOn(&device, 1, sent, baud, now);
}

BusByte PlayByte(std::vector<Thermometer>& devices, std::uint8_t sent, int baud,
                 Clock::time_point now) {
  return PlayOn(devices.data(), devices.size(), sent, baud, now);
}

}  // namespace sim
