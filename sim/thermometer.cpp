#include "sim/thermometer.h"

#include <algorithm>
#include <cstdio>

#include "platform/hex_text.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

// TH 75 °C, TL 70 °C and 12-bit resolution in the EEPROM as shipped.
constexpr std::uint8_t kShippedTh = 0x4B;
constexpr std::uint8_t kShippedTl = 0x46;
// Only R1 and R0 (bits 6 and 5) of the configuration can be written; the
// DS18B20's other bits read 0 1 1 1 1 1 and the DS1825's 0 1 AD3 AD2 AD1 AD0.
constexpr std::uint8_t kResolutionMask = 0x60;
constexpr int kResolutionShift = 5;
constexpr std::uint8_t kTwelveBits = kResolutionMask;
constexpr std::uint8_t kConfigFixedBits = 0x1F;
constexpr std::uint8_t kAddressFixedBit = 0x10;
constexpr std::uint8_t kAddressMask = 0x0F;
// The MAX31850's bits 7 to 4 of the configuration are reserved and read 1.
constexpr std::uint8_t kMax31850ConfigBits = 0xF0;
// Bytes 5 to 7: reserved on the DS18B20's layout; and the DS18S20's bytes 4, 5.
constexpr std::uint8_t kDs18b20Reserved[3] = {0xFF, 0x0C, 0x10};
constexpr std::uint8_t kReservedByte = 0xFF;

// The MAX31850's fault bit in byte 0 and the cold junction's flags in byte 2.
constexpr std::uint16_t kThermocoupleFaultBit = 0x0001;
constexpr std::uint16_t kOpenCircuit = 0x0001;
constexpr std::uint16_t kShortToGround = 0x0002;
constexpr std::uint16_t kShortToSupply = 0x0004;
// Its own temperature, the cold junction's: the room its board sits in.
constexpr double kColdJunctionCelsius = 25.0;

// Copy Scratchpad's EEPROM write (tWR maximum).
constexpr Clock::duration kEepromWrite = 10ms;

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

std::string Hex(std::uint8_t byte) {
  std::string text = "0x";
  AppendHexByte(text, byte);
  return text;
}

bool BitOf(const std::uint8_t* bytes, int index) {
  return ((bytes[index / 8] >> (index % 8)) & 1) != 0;
}

std::uint8_t Low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
std::uint8_t High(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }

std::uint16_t FaultFlag(ThermocoupleFault fault) {
  switch (fault) {
    case ThermocoupleFault::Open:
      return kOpenCircuit;
    case ThermocoupleFault::ShortToGround:
      return kShortToGround;
    case ThermocoupleFault::ShortToSupply:
      return kShortToSupply;
    case ThermocoupleFault::None:
      break;
  }
  return 0;
}

// The whole degrees that the alarm compares with TH and TL, as signed bytes.
int AlarmDegrees(Layout layout, std::uint16_t word) {
  const auto value = static_cast<std::int16_t>(word);
  return layout == Layout::Ds18s20 ? value >> 1 : value >> 4;
}

}  // namespace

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

Thermometer::Thermometer(std::uint64_t serial) : Thermometer(MakeRom(kDs18b20Family, serial)) {}

Thermometer::Thermometer(const RomCode& rom)
    : rom_(rom),
      romName_(RomText(rom)),
      part_(&PlainPart(rom[0])),
      eepromTh_(kShippedTh),
      eepromTl_(kShippedTl),
      eepromConfig_(kTwelveBits) {
  PowerOn();
}

void Thermometer::PowerOn() {
  temperature_ = PowerOnRegister(*part_, countPerC_);
  coldJunction_ = 0;
  th_ = eepromTh_;
  tl_ = eepromTl_;
  config_ = eepromConfig_;
  alarm_ = false;
  conversionEnd_.reset();
  phase_ = Phase::Idle;
  shift_ = 0;
  bitsIn_ = 0;
}

void Thermometer::SetPart(const Part& part) {
  part_ = &part;
  if (!part.resolution) clone_ = false;
  eepromTh_ = kShippedTh;
  eepromTl_ = kShippedTl;
  eepromConfig_ = kTwelveBits;
  PowerOn();
}

void Thermometer::SetClone(bool clone) {
  clone_ = clone;
  if (!clone) return;
  config_ = kTwelveBits;
  eepromConfig_ = kTwelveBits;
}

void Thermometer::DropOut() { PowerOn(); }

int Thermometer::ResolutionBits() const {
  if (!part_->resolution) return kMostResolutionBits;
  return kLeastResolutionBits + (config_ >> kResolutionShift);
}

Clock::duration Thermometer::ConversionTime() const {
  const Clock::duration datasheet =
      part_->conversion[static_cast<std::size_t>(ResolutionBits() - kLeastResolutionBits)];
  return std::chrono::duration_cast<Clock::duration>(datasheet * slowness_);
}

std::uint8_t Thermometer::ConfigurationByte() const {
  const auto pins = static_cast<std::uint8_t>(address_ & kAddressMask);
  if (part_->layout == Layout::Max31850) return kMax31850ConfigBits | pins;
  return static_cast<std::uint8_t>(config_ |
                                   (part_->addressPins ? kAddressFixedBit | pins : kConfigFixedBits));
}

ScratchpadBytes Thermometer::Scratchpad() const {
  const std::uint16_t word = temperature_.word;
  ScratchpadBytes bytes{};
  switch (part_->layout) {
    case Layout::Ds18b20:
      bytes = {Low(word), High(word), th_, tl_, ConfigurationByte(),
               kDs18b20Reserved[0], kDs18b20Reserved[1], kDs18b20Reserved[2], 0};
      break;
    case Layout::Ds18s20:
      bytes = {Low(word), High(word), th_, tl_, kReservedByte, kReservedByte,
               temperature_.countRemain, temperature_.countPerC, 0};
      break;
    case Layout::Max31850:
      bytes = {Low(word), High(word), Low(coldJunction_), High(coldJunction_), ConfigurationByte(),
               kReservedByte, kReservedByte, kReservedByte, 0};
      break;
  }
  bytes[8] = Crc8(bytes.data(), 8);
  return bytes;
}

void Thermometer::Reset() {
  phase_ = Phase::RomCommand;
  shift_ = 0;
  bitsIn_ = 0;
}

bool Thermometer::Slot(bool lineLow, Clock::time_point now, std::string& event) {
  switch (phase_) {
    case Phase::Idle:
      event += "idle";
      return false;
    case Phase::Send:
      return SendBit(event);
    case Phase::Busy: {
      const bool ready = now >= ready_;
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

bool Thermometer::ReceiveBit(bool bit, Clock::time_point now, std::string& event) {
  event += bit ? "write 1" : "write 0";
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
      OnDataByte(byte, event);
      break;
  }
  return false;
}

void Thermometer::OnRomCommand(std::uint8_t command, std::string& event) {
  event += ", command " + Hex(command);
  switch (command) {
    case kReadRom:
      event += " Read ROM";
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

void Thermometer::OnFunctionCommand(std::uint8_t command, Clock::time_point now,
                                    std::string& event) {
  event += ", command " + Hex(command);
  // The MAX31850's interface is read only: it has no TH, TL nor EEPROM.
  const bool readOnly = part_->layout == Layout::Max31850;
  switch (command) {
    case kConvertT:
      StartConversion(now, event);
      return;
    case kReadScratchpad: {
      event += " Read Scratchpad";
      ScratchpadBytes bytes = Scratchpad();
      if (corruptCrc_) bytes[8] = static_cast<std::uint8_t>(~bytes[8]);
      StartSending(bytes.data(), 8 * kScratchpadBytes, "scratchpad", Phase::Idle);
      return;
    }
    case kReadPowerSupply: {
      event += " Read Power Supply";
      const std::uint8_t external = parasite_ ? 0 : 1;
      StartSending(&external, 1, parasite_ ? "parasite power" : "external power", Phase::Idle);
      return;
    }
    default:
      break;
  }
  if (readOnly || (command != kWriteScratchpad && command != kCopyScratchpad &&
                   command != kRecallE2)) {
    event += std::string(" unknown") + (readOnly ? " to a " + std::string(part_->name) : "") +
             ", idle until reset";
    phase_ = Phase::Idle;
    return;
  }
  if (command == kWriteScratchpad) {
    event += " Write Scratchpad";
    phase_ = Phase::WriteScratchpad;
    writeIndex_ = 0;
    return;
  }
  if (command == kCopyScratchpad) {
    event += " Copy Scratchpad, EEPROM write 10 ms";
    eepromTh_ = th_;
    eepromTl_ = tl_;
    eepromConfig_ = config_;
    ready_ = now + kEepromWrite;
  } else {
    event += " Recall E2";
    th_ = eepromTh_;
    tl_ = eepromTl_;
    config_ = eepromConfig_;
    ready_ = now;
  }
  phase_ = Phase::Busy;
}

Thermometer::Result Thermometer::Convert() const {
  Result result;
  if (part_->layout == Layout::Max31850) {
    const std::uint16_t flag = FaultFlag(thermocoupleFault_);
    result.coldJunction = static_cast<std::uint16_t>(ColdJunctionWord(kColdJunctionCelsius) | flag);
    // An input without the thermocouple's voltage reads as the cold junction.
    result.temperature.word =
        flag != 0 ? static_cast<std::uint16_t>(ThermocoupleWord(kColdJunctionCelsius) |
                                               kThermocoupleFaultBit)
                  : RegisterFor(*part_, measured_, kMostResolutionBits, countPerC_).word;
  } else {
    result.temperature = RegisterFor(*part_, measured_, ResolutionBits(), countPerC_);
  }
  if (planted_) {
    result.planted = true;
    result.temperature = PlantedRegister(*part_, *planted_, countPerC_);
  }
  return result;
}

void Thermometer::StartConversion(Clock::time_point now, std::string& event) {
  const Clock::duration time = ConversionTime();
  converting_ = Convert();
  planted_.reset();
  phase_ = Phase::Busy;
  if (stuck_) {
    ready_ = Clock::time_point::max();
    conversionEnd_.reset();
    event += " Convert T, conversion start, stuck: it never ends";
    return;
  }
  conversionEnd_ = now + time;
  ready_ = now + time;
  char text[64];
  std::snprintf(text, sizeof text, " Convert T, conversion start %g ms",
                std::chrono::duration<double, std::milli>(time).count());
  event += text;
}

void Thermometer::OnDataByte(std::uint8_t byte, std::string& event) {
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
      if (clone_) {
        event += " (configuration ignored: a clone stays 12-bit)";
      } else {
        config_ = static_cast<std::uint8_t>(byte & kResolutionMask);
        event += " (configuration, " + std::to_string(ResolutionBits()) + "-bit)";
      }
      break;
  }
  if (writeIndex_ == WrittenBytes(*part_)) phase_ = Phase::Idle;
}

void Thermometer::StartSending(const std::uint8_t* bytes, int bitCount, const char* what,
                               Phase after) {
  std::copy(bytes, bytes + (bitCount + 7) / 8, out_.begin());
  outBits_ = bitCount;
  outBit_ = 0;
  outWhat_ = what;
  afterSend_ = after;
  phase_ = Phase::Send;
}

bool Thermometer::SendBit(std::string& event) {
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
  if (outBit_ == outBits_) phase_ = afterSend_;
  return !bit;
}

bool Thermometer::SearchSlot(bool lineLow, std::string& event) {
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

bool Thermometer::FinishConversion(Clock::time_point now, std::string& event) {
  if (!conversionEnd_ || now < *conversionEnd_) return false;
  conversionEnd_.reset();
  temperature_ = converting_.temperature;
  coldJunction_ = converting_.coldJunction;
  // The alarm compares the whole degrees with TH and TL as signed bytes; the
  // MAX31850 has neither.
  const int degrees = AlarmDegrees(part_->layout, temperature_.word);
  alarm_ = part_->layout != Layout::Max31850 &&
           (degrees <= static_cast<std::int8_t>(tl_) || degrees >= static_cast<std::int8_t>(th_));
  event += "conversion end " + ResultText() + (converting_.planted ? ", planted" : "") +
           (alarm_ ? ", alarm" : "");
  return true;
}

std::string Thermometer::ResultText() const {
  const auto value = static_cast<std::int16_t>(temperature_.word);
  const unsigned word = temperature_.word;
  char text[128];
  switch (part_->layout) {
    case Layout::Ds18b20:
      std::snprintf(text, sizeof text, "%.4f C (0x%04X)", value / 16.0, word);
      break;
    case Layout::Ds18s20: {
      // As the datasheet's formula reads it, where COUNT_PER_C allows.
      const int perC = temperature_.countPerC;
      const double celsius =
          perC == 0 ? value / 2.0
                    : (value >> 1) - 0.25 + double(perC - temperature_.countRemain) / perC;
      std::snprintf(text, sizeof text, "%.4f C (0x%04X, COUNT_REMAIN 0x%02X, COUNT_PER_C 0x%02X)",
                    celsius, word, temperature_.countRemain, perC);
      break;
    }
    case Layout::Max31850:
      std::snprintf(text, sizeof text, "%.2f C (0x%04X%s), cold junction 0x%04X", (value >> 2) / 4.0,
                    word, (word & kThermocoupleFaultBit) != 0 ? ", fault" : "",
                    static_cast<unsigned>(coldJunction_));
      break;
  }
  return text;
}

}  // namespace sim
