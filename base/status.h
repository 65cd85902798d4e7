#pragma once
// Why the last sensor-link operation of this thread failed.
#include <cstdint>
#include <string>

enum StatusCode : std::int32_t {
  StatusOk = 0,
  StatusPortNotOpen = 1,
  StatusNoSensor = 2,
  StatusExchangeError = 3,
  StatusBaudError = 4,
};

// Written only by the operations that report a status; each thread has its own.
extern thread_local std::int32_t LastStatus;

std::int32_t GetLastStatus();

// The Russian text of a code (UTF-8); -1 asks for this thread's LastStatus;
// any other value gives "".
std::string StatusMessage(std::int32_t code);

// The status line once the port has opened, and again after each good reading.
inline constexpr const char* kPortOpenText = "Порт открыт";
// The status line when nine bytes came back that are not a valid block.
inline constexpr const char* kCrcErrorText = "Ошибка CRC";
