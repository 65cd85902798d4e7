/*
 * Models the device's side of the 1-Wire protocol as a state machine held in phase_. Reset opens
 * an exchange, then Slot handles one time slot at a time, either taking in a bit or answering with
 * one. Eight received bits make a byte, which goes to the handler for the current phase, and that
 * handler picks the next phase. A conversion runs beside this and survives resets: its result
 * reaches the scratchpad only when the caller calls FinishConversion at or after its end. No clock
 * is read here; the caller passes the time in.
 */
#include "sim/ds18b20.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {
namespace {

using namespace std::chrono_literals;

// Power-on contents: 85 °C until the first conversion; TH 75 °C, TL 70 °C and
// 12-bit resolution from the EEPROM as shipped.
constexpr std::int16_t kPowerOnTemperature = 0x0550;
constexpr std::uint8_t kShippedTh = 0x4B;
constexpr std::uint8_t kShippedTl = 0x46;
constexpr std::uint8_t kShippedConfig = 0x7F;
constexpr std::uint8_t kReservedBytes[3] = {0xFF, 0x0C, 0x10};
// Only R1 and R0 (bits 6 and 5) of the configuration can be written.
constexpr std::uint8_t kResolutionMask = 0x60;
// Together with kResolutionMask this covers bits 0 to 6, so a stored configuration has its low
// five bits at 1 and bit 7 at 0, whatever the master writes.
constexpr std::uint8_t kConfigFixedBits = 0x1F;

// Conversion time by resolution, 9 to 12 bits (datasheet tCONV maximum).
constexpr Clock::duration kConversionTime[] = {93750us, 187500us, 375000us, 750000us};
// Copy Scratchpad's EEPROM write (tWR maximum).
constexpr Clock::duration kEepromWrite = 10ms;

// The first five are understood only by OnRomCommand, the other six only by OnFunctionCommand. A
// command sent in the wrong phase counts as unknown and idles the device.
constexpr std::uint8_t kReadRom = 0x33;
constexpr std::uint8_t kMatchRom = 0x55;
constexpr std::uint8_t kSkipRom = 0xCC;
constexpr std::uint8_t kSearchRom = 0xF0;
constexpr std::uint8_t kAlarmSearch = 0xEC;
constexpr std::uint8_t kConvertT = 0x44;
constexpr std::uint8_t kWriteScratchpad = 0x4E;
constexpr std::uint8_t kReadScratchpad = 0xBE;
constexpr std::uint8_t kCopyScratchpad = 0x48;
constexpr std::uint8_t kRecallE2 = 0xB8;
constexpr std::uint8_t kReadPowerSupply = 0xB4;

constexpr int kRomBits = 64;

// The result has "0x" and exactly two digits; RomText relies on this when it cuts off the first
// two characters.
std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Bits count from the least significant bit of the first byte, the order of the bus: index 10 is
// bit 2 of bytes[1].
bool BitOf(const std::uint8_t* bytes, int index) {
  return ((bytes[index / 8] >> (index % 8)) & 1) != 0;
}

}  // namespace

// Works bit by bit, least significant first, as the bits travel on the bus. The single byte 0x01
// gives 0x5E. Running it over data followed by its own CRC gives 0.
std::uint8_t Crc8(const std::uint8_t* bytes, int length) {
  std::uint8_t crc = 0;
  for (int i = 0; i < length; ++i) {
    std::uint8_t byte = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool feedback = ((crc ^ byte) & 1) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (feedback) crc ^= 0x8C;
      byte = static_cast<std::uint8_t>(byte >> 1);
    }
  }
  return crc;
}

std::int16_t RawTemperature(double celsius, int resolutionBits) {
  const double limited = std::clamp(celsius, double{kLowestCelsius}, double{kHighestCelsius});
  const auto raw = static_cast<std::int16_t>(std::lround(limited * 16.0));
  // Lower resolutions leave their lowest bits at 0.
  const int unused = 12 - std::clamp(resolutionBits, 9, 12);
  // Clearing bits of a two's complement number rounds down, also below zero. At 9 bits three bits
  // go: 25.0625 °C is 401 and becomes 400 (25.0), while -10.125 °C is -162 and becomes -168
  // (-10.5).
  return static_cast<std::int16_t>(raw & ~((1 << unused) - 1));
}

// The serial number goes in least significant byte first, so serial 1 gives 28 01 00 00 00 00 00
// and then the CRC. Bits of serial above the 48th are dropped.
RomCode MakeRom(std::uint8_t family, std::uint64_t serial) {
  RomCode rom{family};
  for (int i = 1; i <= 6; ++i) rom[i] = static_cast<std::uint8_t>(serial >> (8 * (i - 1)));
  rom[7] = Crc8(rom.data(), 7);
  return rom;
}

std::string RomText(const RomCode& rom) {
  std::string text;
  for (const std::uint8_t byte : rom) text += Hex(byte).substr(2);
  return text;
}

Ds18b20::Ds18b20(std::uint64_t serial) : Ds18b20(MakeRom(kFamilyCode, serial)) {}

Ds18b20::Ds18b20(const RomCode& rom)
    : rom_(rom),
      romName_(RomText(rom)),
      temperature_(kPowerOnTemperature),
      th_(kShippedTh),
      tl_(kShippedTl),
      config_(kShippedConfig),
      eepromTh_(kShippedTh),
      eepromTl_(kShippedTl),
      eepromConfig_(kShippedConfig) {}

// R1 and R0 read as a number from 0 to 3: 0x7F gives 9 + 3 = 12 bits, 0x1F gives 9.
int Ds18b20::ResolutionBits() const { return 9 + ((config_ & kResolutionMask) >> 5); }

ScratchpadBytes Ds18b20::Scratchpad() const {
  ScratchpadBytes bytes{static_cast<std::uint8_t>(temperature_ & 0xFF),
                        static_cast<std::uint8_t>((temperature_ >> 8) & 0xFF),
                        th_,
                        tl_,
                        config_,
                        kReservedBytes[0],
                        kReservedBytes[1],
                        kReservedBytes[2],
                        0};
  // The CRC covers the eight bytes before it, so it has to be computed after they are in place.
  bytes[8] = Crc8(bytes.data(), 8);
  return bytes;
}

// Drops a half-received byte, so that the next eight bits are read as a ROM command. Registers,
// the alarm flag and conversionEnd_ stay; scratchpad bytes already written before the reset stay
// too.
void Ds18b20::Reset() {
  phase_ = Phase::RomCommand;
  shift_ = 0;
  bitsIn_ = 0;
}

// The returned value is the line level the device forces, not the bit: true means pulled low,
// which the master reads as 0. While sending or busy the device ignores lineLow.
bool Ds18b20::Slot(bool lineLow, Clock::time_point now, std::string& event) {
  switch (phase_) {
    case Phase::Idle:
      event += "idle";
      return false;
    case Phase::Send:
      return SendBit(event);
    case Phase::Busy: {
      const bool ready = now >= ready_;
      // The line stays released here, so the master reads 1 just as it would after the end and
      // cannot poll for it.
      if (parasite_ && !ready) {
        event += "read 1 (converting on parasite power, no answer)";
        return false;
      }
      event += ready ? "read 1 (ready)" : "read 0 (busy)";
      return !ready;
    }
    case Phase::Search:
      return SearchSlot(lineLow, event);
    default:
      return ReceiveBit(!lineLow, now, event);
  }
}

bool Ds18b20::ReceiveBit(bool bit, Clock::time_point now, std::string& event) {
  event += bit ? "write 1" : "write 0";
  // The first bit enters at the top and has moved down to bit 0 after eight slots, so 0x33 arrives
  // as 1, 1, 0, 0, 1, 1, 0, 0.
  shift_ = static_cast<std::uint8_t>((shift_ >> 1) | (bit ? 0x80 : 0));
  if (++bitsIn_ < 8) return false;
  const std::uint8_t byte = shift_;
  bitsIn_ = 0;
  switch (phase_) {
    case Phase::RomCommand:
      OnRomCommand(byte, event);
      break;
    case Phase::MatchRom:
      event += ", received " + Hex(byte) + " (ROM " + std::to_string(matchIndex_) + ")";
      // A mismatch is remembered, but all eight bytes are still taken in; otherwise the rest of
      // another device's code would be read as commands.
      matching_ = matching_ && byte == rom_[static_cast<std::size_t>(matchIndex_)];
      if (++matchIndex_ == 8) {
        phase_ = matching_ ? Phase::FunctionCommand : Phase::Idle;
        event += matching_ ? ", ROM matches" : ", ROM differs, idle until reset";
      }
      break;
    case Phase::FunctionCommand:
      OnFunctionCommand(byte, now, event);
      break;
    default:
      // Only WriteScratchpad gets here: Slot handles Idle, Send, Busy and Search without calling
      // ReceiveBit.
      OnDataByte(byte, event);
      break;
  }
  return false;
}

void Ds18b20::OnRomCommand(std::uint8_t command, std::string& event) {
  event += ", command " + Hex(command);
  switch (command) {
    case kReadRom:
      event += " Read ROM";
      // A function command may follow the 64 bits directly, without another reset.
      StartSending(rom_.data(), kRomBits, "ROM", Phase::FunctionCommand);
      break;
    case kMatchRom:
      event += " Match ROM";
      phase_ = Phase::MatchRom;
      matchIndex_ = 0;
      matching_ = true;
      break;
    case kSkipRom:
      event += " Skip ROM";
      phase_ = Phase::FunctionCommand;
      break;
    case kSearchRom:
    case kAlarmSearch:
      event += command == kSearchRom ? " Search ROM" : " Alarm Search";
      if (command == kAlarmSearch && !alarm_) {
        event += ", no alarm, idle until reset";
        phase_ = Phase::Idle;
        break;
      }
      phase_ = Phase::Search;
      searchBit_ = 0;
      searchStep_ = 0;
      break;
    default:
      event += " unknown, idle until reset";
      phase_ = Phase::Idle;
      break;
  }
}

void Ds18b20::OnFunctionCommand(std::uint8_t command, Clock::time_point now, std::string& event) {
  event += ", command " + Hex(command);
  switch (command) {
    case kConvertT: {
      const int bits = ResolutionBits();
      const Clock::duration time = kConversionTime[bits - 9];
      // Temperature and resolution are fixed at the start. A later SetTemperature or configuration
      // write affects only the next conversion.
      converting_ = RawTemperature(measured_, bits);
      // Kept apart from ready_, because a reset followed by Copy Scratchpad or Recall E2 sets
      // ready_ anew while the conversion is still running.
      conversionEnd_ = now + time;
      ready_ = now + time;
      phase_ = Phase::Busy;
      char text[64];
      std::snprintf(text, sizeof text, " Convert T, conversion start %g ms",
                    std::chrono::duration<double, std::milli>(time).count());
      event += text;
      break;
    }
    case kWriteScratchpad:
      event += " Write Scratchpad";
      phase_ = Phase::WriteScratchpad;
      writeIndex_ = 0;
      break;
    case kReadScratchpad: {
      event += " Read Scratchpad";
      ScratchpadBytes bytes = Scratchpad();
      // Only the copy being sent is changed, so Scratchpad() goes on returning the correct CRC. A
      // flipped byte can never equal the right one.
      if (corruptCrc_) bytes[8] = static_cast<std::uint8_t>(~bytes[8]);
      StartSending(bytes.data(), 8 * kScratchpadBytes, "scratchpad", Phase::Idle);
      break;
    }
    case kCopyScratchpad:
      event += " Copy Scratchpad, EEPROM write 10 ms";
      eepromTh_ = th_;
      eepromTl_ = tl_;
      eepromConfig_ = config_;
      // The EEPROM copies above change at once; the 10 ms show only in the answers to read slots.
      ready_ = now + kEepromWrite;
      phase_ = Phase::Busy;
      break;
    case kRecallE2:
      event += " Recall E2";
      th_ = eepromTh_;
      tl_ = eepromTl_;
      config_ = eepromConfig_;
      ready_ = now;
      phase_ = Phase::Busy;
      break;
    case kReadPowerSupply: {
      event += " Read Power Supply";
      const std::uint8_t external = parasite_ ? 0 : 1;
      StartSending(&external, 1, parasite_ ? "parasite power" : "external power", Phase::Idle);
      break;
    }
    default:
      event += " unknown, idle until reset";
      phase_ = Phase::Idle;
      break;
  }
}

void Ds18b20::OnDataByte(std::uint8_t byte, std::string& event) {
  event += ", received " + Hex(byte);
  switch (writeIndex_++) {
    case 0:
      th_ = byte;
      event += " (TH)";
      break;
    case 1:
      tl_ = byte;
      event += " (TL)";
      break;
    default:
      // For example 0x20 is stored as 0x3F, which means 10 bits. Each of the three bytes takes
      // effect as it arrives, and after this third one the device ignores further slots until a
      // reset.
      config_ = static_cast<std::uint8_t>((byte & kResolutionMask) | kConfigFixedBits);
      event += " (configuration, " + std::to_string(ResolutionBits()) + "-bit)";
      phase_ = Phase::Idle;
      break;
  }
}

// The bytes are copied to out_, so the caller may pass a local buffer of up to nine bytes. Only
// the pointer what is kept, so it has to be a string literal or live as long.
void Ds18b20::StartSending(const std::uint8_t* bytes, int bitCount, const char* what,
                           Phase after) {
  std::copy(bytes, bytes + (bitCount + 7) / 8, out_.begin());
  outBits_ = bitCount;
  outBit_ = 0;
  outWhat_ = what;
  afterSend_ = after;
  phase_ = Phase::Send;
}

bool Ds18b20::SendBit(std::string& event) {
  const bool bit = BitOf(out_.data(), outBit_);
  event += bit ? "read 1" : "read 0";
  ++outBit_;
  if (outBits_ < 8) {
    event += std::string(", sent (") + outWhat_ + ")";
  } else if (outBit_ % 8 == 0) {
    const int index = outBit_ / 8 - 1;
    event += ", sent " + Hex(out_[static_cast<std::size_t>(index)]) + " (" + outWhat_ + " " +
             std::to_string(index) + ")";
  }
  // The phase changes with the last bit, so the very next slot already belongs to the phase that
  // follows.
  if (outBit_ == outBits_) phase_ = afterSend_;
  return !bit;
}

// Each ROM bit takes three slots: the bit, its complement, and the master's choice. A 0 pulls the
// shared line low, so where devices differ the master reads 0 twice and has to pick a branch.
bool Ds18b20::SearchSlot(bool lineLow, std::string& event) {
  const bool bit = BitOf(rom_.data(), searchBit_);
  const std::string where = " (search bit " + std::to_string(searchBit_);
  switch (searchStep_) {
    case 0:
      searchStep_ = 1;
      event += (bit ? "read 1" : "read 0") + where + ")";
      return !bit;
    case 1:
      searchStep_ = 2;
      event += (bit ? "read 0" : "read 1") + where + " complement)";
      return bit;
    default: {
      searchStep_ = 0;
      const bool chosen = !lineLow;
      event += (chosen ? "write 1" : "write 0") + where + " chosen)";
      // A device whose bit differs from the choice drops out, which leaves only those on the
      // chosen branch to answer for the next bit.
      if (chosen != bit) {
        event += ", other branch, idle until reset";
        phase_ = Phase::Idle;
      } else if (++searchBit_ == kRomBits) {
        event += ", search complete, idle until reset";
        phase_ = Phase::Idle;
      }
      return false;
    }
  }
}

std::optional<Clock::time_point> Ds18b20::ConversionEnd() const { return conversionEnd_; }

// Until this is called at or after the end, the scratchpad keeps the previous temperature, even if
// read slots already answer ready. It reports each conversion once, because the end time is
// cleared.
bool Ds18b20::FinishConversion(Clock::time_point now, std::string& event) {
  if (!conversionEnd_ || now < *conversionEnd_) return false;
  conversionEnd_.reset();
  temperature_ = converting_;
  // The alarm compares the whole degrees with TH and TL as signed bytes.
  const int degrees = temperature_ >> 4;
  // A value equal to a limit counts as an alarm. The shift rounds down, so -0.5 °C (raw -8)
  // compares as -1.
  alarm_ = degrees <= static_cast<std::int8_t>(tl_) || degrees >= static_cast<std::int8_t>(th_);
  char text[80];
  // The cast to 16 bits keeps a negative value at four digits: -0.5 °C prints as 0xFFF8, without
  // sign extension.
  std::snprintf(text, sizeof text, "conversion end %.4f C (0x%04X)%s", temperature_ / 16.0,
                static_cast<unsigned>(static_cast<std::uint16_t>(temperature_)),
                alarm_ ? ", alarm" : "");
  event += text;
  return true;
}

}  // namespace sim
