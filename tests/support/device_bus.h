#pragma once
// 1-Wire devices on one UART bus, slot by slot, as the echo function
// of a scripted port: each device follows Search ROM, Read ROM, Match ROM,
// Skip ROM, Convert T (read slots answer 0 while it converts), Read
// Scratchpad, Write Scratchpad, Copy Scratchpad, Recall E2 and Read Power
// Supply, and a read slot's echo is the wired AND of every device's answer.
#include <cstdint>
#include <array>
#include <functional>
#include <vector>

#include "measure/rom_code.h"
#include "measure/scratchpad.h"

// The nine bytes a DS18B20 sends for a raw temperature, with a valid CRC.
Scratchpad ScratchpadFor(std::int16_t raw);
// A DS18S20's nine bytes: its register of 1/2 °C and COUNT_REMAIN (COUNT_PER_C 16).
Scratchpad Ds18s20ScratchpadFor(std::int16_t halfDegrees, std::uint8_t countRemain);
// Nine bytes of value: what a bus stuck at one level reads as.
Scratchpad ScratchpadFilled(std::uint8_t value);

// A valid code: family, the serial number's six bytes, their CRC.
RomCode MakeRomCode(std::uint8_t family, std::uint64_t serial);

struct BusDevice {
  RomCode rom{};
  Scratchpad scratchpad{};
  bool present = true;
  int busyReads = 0;    // read slots a conversion answers 0 to; -1: it never ends
  bool conversionEnded = false;  // set: the running conversion ends now
  bool ignoresConfiguration = false;  // a clone that keeps its resolution
  bool parasite = false;  // answers Read Power Supply with 0
  std::array<std::uint8_t, 3> eeprom{0x4B, 0x46, 0x7F};  // TH, TL, configuration
  int conversions = 0;  // Convert T commands it received
  int scratchpadReads = 0;
  int scratchpadWrites = 0;
  int copies = 0;
  // The ROM and function commands it took after each reset, in order.
  std::vector<std::uint8_t> commands{};
};

class DeviceBus {
 public:
  std::vector<BusDevice> devices;
  // Runs before each slot, numbered from 1 over the bus's life, so that a
  // test can change the bus in the middle of a transaction.
  std::function<void(DeviceBus&, int slot)> beforeSlot;
  bool stuckLow = false;  // every echo 0x00, resets included
  int noEchoFromSlot = 0;  // from this slot on no echo at all; 0: never
  int dropEchoAtSlot = 0;  // this slot's echo alone is lost; 0: none
  int silentResetAtSlot = 0;  // this slot's reset echoes as if nobody answered; 0: none
  bool readsAsOne = false;  // no device's 0 reaches the echo of a slot
  int flipEchoAtSlot = 0;  // this slot's echo has its bit flipped, as noise does; 0: none

  int resets = 0;
  int slots = 0;

  // A device of family 0x28 with a scratchpad holding raw.
  BusDevice& Add(const RomCode& rom, std::int16_t raw = 0x0191);

  std::vector<std::uint8_t> operator()(std::uint8_t written, int baud);

 private:
  enum class Phase { Idle, RomCommand, Match, Search, SendRom, Function, Send, Write, Busy, Power };
  struct State {
    Phase phase = Phase::Idle;
    std::uint8_t shift = 0;
    int bits = 0;
    int index = 0;  // byte of Match ROM or Write Scratchpad, bit of the search or of the data sent
    int busyLeft = 0;
    int step = 0;   // of a search bit: bit, complement, the master's choice
    bool matching = true;
  };

  // True when the device holds the line low in this slot.
  bool Slot(BusDevice& device, State& state, bool masterWrites1);
  void Received(BusDevice& device, State& state, std::uint8_t byte);
  bool SearchSlot(const BusDevice& device, State& state, bool masterWrites1);

  std::vector<State> states_;
};
