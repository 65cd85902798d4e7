#pragma once
// One 1-Wire thermometer as its bus sees it: reset pulses and time slots come
// in, the bits it sends go out by holding the line low. Its part (sim/part.h)
// gives the scratchpad and the timing; powered externally or from the bus;
// and as the sensors people own do, it may be a clone, slow, stuck in a
// conversion, lose its supply for a moment, or have a broken thermocouple.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/part.h"

namespace sim {

inline constexpr std::uint8_t kDs18b20Family = 0x28;
inline constexpr int kScratchpadBytes = 9;
using RomCode = std::array<std::uint8_t, 8>;
using ScratchpadBytes = std::array<std::uint8_t, kScratchpadBytes>;

// The DS18S20's COUNT_PER_C: its counter's steps a degree.
inline constexpr std::uint8_t kDs18s20CountPerC = 0x10;

// The Dallas/Maxim CRC-8 (reflected polynomial 0x8C, initial value 0). The
// model keeps its own on purpose: a model that shared the program's CRC code
// could not catch a fault in it.
std::uint8_t Crc8(const std::uint8_t* bytes, int length);

// The ROM code from its family code and 48-bit serial number, CRC byte last.
RomCode MakeRom(std::uint8_t family, std::uint64_t serial);
// 16 hexadecimal digits, upper case, in the order the bus sends the bytes.
std::string RomText(const RomCode& rom);

// A MAX31850's thermocouple as it may fail.
enum class ThermocoupleFault { None, Open, ShortToGround, ShortToSupply };

class Thermometer {
 public:
  // A DS18B20; serial: the 48-bit serial number inside the ROM code.
  explicit Thermometer(std::uint64_t serial);
  // A device whose ROM code is rom exactly, its CRC byte too: the plain part
  // of its family code.
  explicit Thermometer(const RomCode& rom);

  // What the next conversion measures; a MAX31850's hot junction.
  void SetTemperature(double celsius) { measured_ = celsius; }
  double Temperature() const { return measured_; }
  // Sends the scratchpad's CRC byte with all its bits flipped.
  void SetCorruptCrc(bool corrupt) { corruptCrc_ = corrupt; }
  // Powered from the bus: it answers Read Power Supply with 0, and while it
  // converts it draws on the line instead of answering read slots.
  void SetParasite(bool parasite) { parasite_ = parasite; }

  // Another part of the same family code (the MAX31850 in place of a
  // DS1825, or back): a new chip, at power-on, with its EEPROM as shipped.
  void SetPart(const Part& part);
  const Part& GetPart() const { return *part_; }
  // A clone that takes no configuration: it stays at 12 bits, while TH and
  // TL still take.
  void SetClone(bool clone);
  bool Clone() const { return clone_; }
  // Each conversion takes factor times the datasheet's longest.
  void SetSlowness(double factor) { slowness_ = factor; }
  double Slowness() const { return slowness_; }
  // A conversion never ends: read slots read 0 (busy) until a reset, and the
  // register keeps what it held.
  void SetStuck(bool stuck) { stuck_ = stuck; }
  bool Stuck() const { return stuck_; }
  // The address pins AD3..AD0 (0 to 15) of a DS1825 or MAX31850.
  void SetAddress(int address) { address_ = address; }
  int Address() const { return address_; }
  // From the next conversion on: the fault bit set, the cold junction's flag
  // for it, and the thermocouple reading what an input without its voltage
  // gives, the cold junction's temperature.
  void SetThermocoupleFault(ThermocoupleFault fault) { thermocoupleFault_ = fault; }
  // The next conversion stores this as bytes 1,0, past any range; a DS18S20
  // COUNT_REMAIN with it as its formula gives the register's half degrees.
  void PlantRegister(std::uint16_t word) { planted_ = word; }
  // A DS18S20 (clone) whose COUNT_PER_C byte is this, from the next
  // conversion on.
  void SetCountPerC(std::uint8_t countPerC) { countPerC_ = countPerC; }
  // The supply lost for a moment: the scratchpad as at power-on, TH, TL and
  // the configuration recalled from the EEPROM, a running conversion lost and
  // the device waiting for a reset.
  void DropOut();

  // A reset pulse ends whatever the device was doing except a running
  // conversion; the device answers it with a presence pulse.
  void Reset();

  // One time slot. lineLow: the line is still low when the device samples it,
  // as in a write-0 slot. Returns true when the device holds the line low to
  // send a 0. Appends what happened to event.
  bool Slot(bool lineLow, Clock::time_point now, std::string& event);

  // The end of the running conversion, if one runs (a stuck one has none).
  std::optional<Clock::time_point> ConversionEnd() const { return conversionEnd_; }
  // Stores the result of a conversion whose time has come; true when one
  // ended, with what it measured appended to event.
  bool FinishConversion(Clock::time_point now, std::string& event);

  const RomCode& Rom() const { return rom_; }
  // RomText of Rom(), made once: a bus names its devices in every slot's event.
  const std::string& RomName() const { return romName_; }
  // The nine bytes Read Scratchpad sends (the CRC uncorrupted).
  ScratchpadBytes Scratchpad() const;
  // 9 to 12 on the DS18B20's layout; a part without R1 R0 converts as at 12.
  int ResolutionBits() const;
  // How long a conversion started now takes.
  Clock::duration ConversionTime() const;

 private:
  enum class Phase {
    Idle,             // waits for a reset; the line stays released
    RomCommand,       // receives the ROM command
    MatchRom,         // receives a ROM code to compare
    Search,           // Search ROM or Alarm Search: bit, complement, master's choice
    FunctionCommand,  // receives the function command
    WriteScratchpad,  // receives TH, TL and, on the DS18B20's layout, the configuration
    Send,             // sends out_ bit by bit
    Busy,             // read slots answer 0 until ready_, then 1
  };

  // What a conversion stores when it ends.
  struct Result {
    TemperatureRegister temperature;
    std::uint16_t coldJunction = 0;
    bool planted = false;
  };

  void PowerOn();
  Result Convert() const;
  std::uint8_t ConfigurationByte() const;
  bool ReceiveBit(bool bit, Clock::time_point now, std::string& event);
  void OnRomCommand(std::uint8_t command, std::string& event);
  void OnFunctionCommand(std::uint8_t command, Clock::time_point now, std::string& event);
  void StartConversion(Clock::time_point now, std::string& event);
  void OnDataByte(std::uint8_t byte, std::string& event);
  bool SendBit(std::string& event);
  bool SearchSlot(bool lineLow, std::string& event);
  void StartSending(const std::uint8_t* bytes, int bitCount, const char* what, Phase after);
  std::string ResultText() const;

  RomCode rom_{};
  std::string romName_;
  const Part* part_;
  // Scratchpad registers and their EEPROM copies. config_ holds R1 and R0;
  // the rest of the byte is the part's.
  TemperatureRegister temperature_;
  std::uint16_t coldJunction_ = 0;
  std::uint8_t th_ = 0;
  std::uint8_t tl_ = 0;
  std::uint8_t config_ = 0;
  std::uint8_t eepromTh_;
  std::uint8_t eepromTl_;
  std::uint8_t eepromConfig_;
  std::uint8_t countPerC_ = kDs18s20CountPerC;
  bool alarm_ = false;  // the last conversion fell at or outside TL..TH
  double measured_ = 25.0;
  bool corruptCrc_ = false;
  bool parasite_ = false;

  bool clone_ = false;
  double slowness_ = 1.0;
  bool stuck_ = false;
  int address_ = 0;
  ThermocoupleFault thermocoupleFault_ = ThermocoupleFault::None;
  std::optional<std::uint16_t> planted_;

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
  Result converting_;  // what the running conversion will store
};

}  // namespace sim
