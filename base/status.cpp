#include "base/status.h"

thread_local std::int32_t LastStatus = StatusOk;

std::int32_t GetLastStatus() { return LastStatus; }

std::string StatusMessage(std::int32_t code) {
  static const char* const kMessages[] = {
      "Нет ошибок",
      "Не удалось открыть порт",
      "Не найден датчик температуры",
      "Ошибка обмена данными с датчиком",
      "Ошибка изменения скорости порта",
  };
  if (code == -1) code = LastStatus;
  if (code < 0 || code >= static_cast<std::int32_t>(std::size(kMessages))) return "";
  return kMessages[code];
}
