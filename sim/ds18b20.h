#pragma once
// One DS18B20 as its 1-Wire bus sees it: reset pulses and time slots come in,
// the bits it sends go out by holding the line low. Powered externally.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint8_t kFamilyCode = 0x28;
inline constexpr int kScratchpadBytes = 9;
using RomCode = std::array<std::uint8_t, 8>;
using ScratchpadBytes = std::array<std::uint8_t, kScratchpadBytes>;
// The range the sensor measures, in whole degrees Celsius.
inline constexpr int kLowestCelsius = -55;
inline constexpr int kHighestCelsius = 125;

// The Dallas/Maxim CRC-8 (reflected polynomial 0x8C, initial value 0). The
// model keeps its own on purpose: a model that shared the program's CRC code
// could not catch a fault in it.
std::uint8_t Crc8(const std::uint8_t* bytes, int length);

// The ROM code from its family code and 48-bit serial number, CRC byte last.
RomCode MakeRom(std::uint8_t family, std::uint64_t serial);
// 16 hexadecimal digits, upper case, in the order the bus sends the bytes.
std::string RomText(const RomCode& rom);

// The 16-bit count of 1/16 °C that a conversion at this resolution (9 to 12
// bits) gives for celsius, limited to the range the sensor measures.
std::int16_t RawTemperature(double celsius, int resolutionBits);

class Ds18b20 {
 public:
  // serial: the 48-bit serial number inside the ROM code.
  explicit Ds18b20(std::uint64_t serial);
  // A device whose ROM code is rom exactly, its CRC byte too.
  explicit Ds18b20(const RomCode& rom);

  // What the next conversion measures.
  void SetTemperature(double celsius) { measured_ = celsius; }
  // Sends the scratchpad's CRC byte with all its bits flipped.
  void SetCorruptCrc(bool corrupt) { corruptCrc_ = corrupt; }
  // Powered from the bus: it answers Read Power Supply with 0, and while it
  // converts it draws on the line instead of answering read slots.
  void SetParasite(bool parasite) { parasite_ = parasite; }

  // A reset pulse ends whatever the device was doing except a running
  // conversion; the device answers it with a presence pulse.
  void Reset();

  // One time slot. lineLow: the line is still low when the device samples it,
  // as in a write-0 slot. Returns true when the device holds the line low to
  // send a 0. Appends what happened to event.
  bool Slot(bool lineLow, Clock::time_point now, std::string& event);

  // The end of the running conversion, if one runs.
  std::optional<Clock::time_point> ConversionEnd() const;
  // Stores the result of a conversion whose time has come; true when one
  // ended, with what it measured appended to event.
  bool FinishConversion(Clock::time_point now, std::string& event);

  const RomCode& Rom() const { return rom_; }
  // RomText of Rom(), made once: a bus names its devices in every slot's event.
  const std::string& RomName() const { return romName_; }
  // The nine bytes Read Scratchpad sends (the CRC uncorrupted).
  ScratchpadBytes Scratchpad() const;
  int ResolutionBits() const;

 private:
  enum class Phase {
    Idle,             // waits for a reset; the line stays released
    RomCommand,       // receives the ROM command
    MatchRom,         // receives a ROM code to compare
    Search,           // Search ROM or Alarm Search: bit, complement, master's choice
    FunctionCommand,  // receives the function command
    WriteScratchpad,  // receives TH, TL, configuration
    Send,             // sends out_ bit by bit
    Busy,             // read slots answer 0 until ready_, then 1
  };

  bool ReceiveBit(bool bit, Clock::time_point now, std::string& event);
  void OnRomCommand(std::uint8_t command, std::string& event);
  void OnFunctionCommand(std::uint8_t command, Clock::time_point now, std::string& event);
  void OnDataByte(std::uint8_t byte, std::string& event);
  bool SendBit(std::string& event);
  bool SearchSlot(bool lineLow, std::string& event);
  void StartSending(const std::uint8_t* bytes, int bitCount, const char* what, Phase after);

  RomCode rom_{};
  std::string romName_;
  // Scratchpad registers and their EEPROM copies.
  std::int16_t temperature_;
  std::uint8_t th_;
  std::uint8_t tl_;
  std::uint8_t config_;
  std::uint8_t eepromTh_;
  std::uint8_t eepromTl_;
  std::uint8_t eepromConfig_;
  bool alarm_ = false;  // the last conversion fell at or outside TL..TH
  double measured_ = 25.0;
  bool corruptCrc_ = false;
  bool parasite_ = false;

  Phase phase_ = Phase::Idle;
  std::uint8_t shift_ = 0;  // bits received so far, least significant first
  int bitsIn_ = 0;
  int matchIndex_ = 0;
  bool matching_ = true;
  int writeIndex_ = 0;
  int searchBit_ = 0;
  int searchStep_ = 0;
  std::array<std::uint8_t, kScratchpadBytes> out_{};
  int outBits_ = 0;
  int outBit_ = 0;
  const char* outWhat_ = "";
  Phase afterSend_ = Phase::Idle;
  Clock::time_point ready_{};
  std::optional<Clock::time_point> conversionEnd_;
  std::int16_t converting_ = 0;  // the value the running conversion will store
};

}  // namespace sim
