#include "sim/serial_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/one_wire_bus.h"

namespace sim {
namespace {

// What the extra-byte fault adds after each echo: an idle line's byte.
constexpr std::uint8_t kExtraByte = 0xFF;
constexpr std::size_t kReadChunk = 256;
// A byte is a frame of a start bit, eight data bits and a stop bit.
constexpr double kFrameBits = 10.0;

// When a byte's frame that the client wrote at now has left the wire: after
// the bytes before it, so that a block's echoes come at the wire's pace.
Clock::time_point FrameEnd(Simulator& s, int baud, Clock::time_point now) {
  const Clock::time_point begin = std::max(now, s.lineFree);
  const auto frame = baud > 0 ? std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(kFrameBits / baud))
                              : Clock::duration::zero();
  s.lineFree = begin + frame;
  return s.lineFree;
}

void SendEcho(Simulator& s, const std::vector<std::uint8_t>& bytes, Clock::time_point now) {
  if (bytes.empty()) return;
  // One write, so that an extra byte arrives together with its echo.
  const ssize_t n = write(s.pty.master, bytes.data(), bytes.size());
  if (n != static_cast<ssize_t>(bytes.size())) {
    s.trace.Note(now, "echo dropped: the client's input is full");
  }
}

void Garble(Simulator& s, std::uint8_t& echo, std::string& event) {
  const std::uint8_t mask = s.noise.NextMask();
  if (mask == 0) return;
  char text[48];
  std::snprintf(text, sizeof text, " [noise: echo 0x%02X garbled to 0x%02X]", echo, echo ^ mask);
  event += text;
  echo = static_cast<std::uint8_t>(echo ^ mask);
}

void OnClientByte(Simulator& s, std::uint8_t in, Clock::time_point arrived) {
  const int baud = ClientBaud(s.pty);
  // The devices see the slot, and the echo starts back, as the frame ends.
  const Clock::time_point now = FrameEnd(s, baud, arrived);
  FinishConversion(s, now);
  std::vector<std::uint8_t> out;
  std::string event;
  switch (s.fault.kind) {
    case Fault::NoDevice:
      out = {in};
      event = "no device";
      break;
    case Fault::Stuck:
      out = {0x00};
      event = "bus stuck low";
      break;
    default: {
      BusByte played = PlayByte(s.bus.devices, in, baud, now);
      out = {played.echo};
      event = std::move(played.event);
      if (s.fault.kind == Fault::NoEcho) {
        out.clear();
        event += " [receive line cut]";
      } else if (s.fault.kind == Fault::Extra) {
        out.push_back(kExtraByte);
        event += " [extra byte]";
      } else if (s.fault.kind == Fault::Delay) {
        event += " [echo in " + std::to_string(s.fault.delayMs) + " ms]";
      }
      break;
    }
  }
  // The devices saw the bus as it was; only what the receiver samples is garbled.
  if (s.noise.On() && !out.empty()) Garble(s, out[0], event);
  if (s.dropIn > 0 && --s.dropIn == 0) {
    out.clear();
    event += " [echo lost]";
  }
  // The adapter holds back whatever the bus gave, fault or not.
  const int delayMs = (s.fault.kind == Fault::Delay ? s.fault.delayMs : 0) + s.latencyMs;
  if (s.latencyMs > 0) event += ", echo in " + std::to_string(s.latencyMs) + " ms";
  // Traced before the echo goes out, so that a client holding its echo can
  // already read the line.
  s.trace.Byte(arrived, baud, in, out, event);
  if (now > arrived || delayMs > 0) {
    DelayedEcho echo{now + std::chrono::milliseconds(delayMs), std::move(out)};
    const auto later = std::upper_bound(
        s.delayed.begin(), s.delayed.end(), echo.due,
        [](Clock::time_point due, const DelayedEcho& queued) { return due < queued.due; });
    s.delayed.insert(later, std::move(echo));
  } else {
    SendEcho(s, out, now);
  }
}

}  // namespace

bool OnClientInput(Simulator& s) {
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = read(s.pty.master, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  const Clock::time_point arrived = Clock::now();
  for (ssize_t i = 0; i < n; ++i) OnClientByte(s, buffer[i], arrived);
  return true;
}

void SendDueEchoes(Simulator& s, Clock::time_point now) {
  while (!s.delayed.empty() && s.delayed.front().due <= now) {
    SendEcho(s, s.delayed.front().bytes, now);
    s.delayed.pop_front();
  }
}

void FinishConversion(Simulator& s, Clock::time_point now) {
  std::vector<std::string> events;
  FinishConversions(s.bus, now, events);
  for (const std::string& event : events) s.trace.Note(now, event);
}

// Kept to the microsecond: an adapter's latency of a few ms would otherwise
// grow by up to a rounded-up millisecond per echo.
std::optional<Clock::duration> TimeToNext(const Simulator& s, Clock::time_point now) {
  std::optional<Clock::time_point> next = ConversionEnd(s.bus);
  if (!s.delayed.empty() && (!next || s.delayed.front().due < *next)) next = s.delayed.front().due;
  if (!next) return std::nullopt;
  return std::max<Clock::duration>(*next - now, Clock::duration::zero());
}

}  // namespace sim
