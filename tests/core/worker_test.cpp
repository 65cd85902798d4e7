#include "app/worker.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/port_list.h"
#include "platform/gui.h"
#include "support/core_fixture.h"
#include "support/device_bus.h"
#include "support/recorded_window.h"

struct OutcomeCase {
  const char* what;
  int result;
  std::int32_t status;
  Scratchpad buffer;
  std::vector<TextChange> shown;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.what; }

class WorkerOutcomeTest : public CoreTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(WorkerOutcomeTest, ShowsWhatTheCycleFound) {
  const OutcomeCase& c = GetParam();
  LastStatus = c.status;
  ShowMeasurement(c.result, c.buffer);
  EXPECT_EQ(recorder::Changes(), c.shown) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WorkerOutcomeTest,
    testing::Values(
        OutcomeCase{"good reading", 1, StatusOk, ScratchpadFor(401),
                    {{StatusLabel, "Порт открыт"}, {TemperatureField, "25.1 °C"}}},
        OutcomeCase{"power-on value", 1, StatusExchangeError, ScratchpadFor(1360),
                    {{StatusLabel, "Порт открыт"}, {TemperatureField, "85.0 °C"}}},
        OutcomeCase{"negative extreme", 1, StatusOk, ScratchpadFor(-32768),
                    {{StatusLabel, "Порт открыт"}, {TemperatureField, "-2048.0 °C"}}},
        OutcomeCase{"positive extreme, shown as it comes", 1, StatusOk, ScratchpadFor(32767),
                    {{StatusLabel, "Порт открыт"}, {TemperatureField, "2047.9 °C"}}},
        // A DS18S20 alone on the port: its own temperature to 1/16 °C, not
        // its half-degree register read as sixteenths (25.0625 is not 3.1).
        OutcomeCase{"DS18S20", 1, StatusOk, Ds18s20ScratchpadFor(0x0032, 0x0B),
                    {{StatusLabel, "Порт открыт"}, {TemperatureField, "25.1 °C"}}},
        OutcomeCase{"DS18S20 below zero", 1, StatusOk, Ds18s20ScratchpadFor(-20, 0x0E),
                    {{StatusLabel, "Порт открыт"}, {TemperatureField, "-10.1 °C"}}},
        OutcomeCase{"DS18S20 power-on value", 1, StatusOk, Ds18s20ScratchpadFor(0x00AA, 0x0C),
                    {{StatusLabel, "Порт открыт"}, {TemperatureField, "85.0 °C"}}},
        OutcomeCase{"nine 0xFF", 1, StatusExchangeError, ScratchpadFilled(0xFF),
                    {{StatusLabel, "Ошибка CRC"}}},
        // A bus shorted to ground: the CRC of zeros is zero, but no sensor sends it.
        OutcomeCase{"nine zeros", 1, StatusOk, ScratchpadFilled(0x00), {{StatusLabel, "Ошибка CRC"}}},
        OutcomeCase{"port not open", 0, StatusPortNotOpen, ScratchpadFilled(0),
                    {{StatusLabel, "Не удалось открыть порт"}, {TemperatureField, ""}}},
        OutcomeCase{"no sensor", 0, StatusNoSensor, ScratchpadFilled(0),
                    {{StatusLabel, "Не найден датчик температуры"}, {TemperatureField, ""}}},
        OutcomeCase{"baud error", 0, StatusBaudError, ScratchpadFilled(0),
                    {{StatusLabel, "Ошибка изменения скорости порта"}, {TemperatureField, ""}}},
        OutcomeCase{"cut short", 0, StatusOk, ScratchpadFor(401), {}}));

TEST_F(CoreTest, CrcErrorKeepsTheLastGoodReadingAndAFailureEmptiesIt) {
  MakeRecordedWindow();
  Scratchpad damaged = ScratchpadFor(401);
  damaged[4] ^= 0x10;
  ShowMeasurement(1, ScratchpadFor(401));
  ShowMeasurement(1, damaged);
  EXPECT_EQ(recorder::Text(TemperatureField), "25.1 °C");
  EXPECT_EQ(recorder::Text(StatusLabel), "Ошибка CRC");
  LastStatus = StatusNoSensor;
  ShowMeasurement(0, damaged);
  EXPECT_EQ(recorder::Text(TemperatureField), "");
  EXPECT_EQ(recorder::Text(StatusLabel), "Не найден датчик температуры");
}

// The field keeps a reading across the same port's CRC errors, never across a
// switch: the next port's error must not stand beside the old adapter's number.
TEST_F(CoreTest, ASwitchOfPortForgetsTheOldPortsReading) {
  scripted::Add("COM1");
  scripted::Add("COM2");
  MakeRecordedWindow({"COM1", "COM2"});
  GuiBindChange(PortCombo, OnPortSelected);
  Scratchpad damaged = ScratchpadFor(586);
  damaged[4] ^= 0x10;
  recorder::UserSelects(PortCombo, 0);
  ShowMeasurement(1, ScratchpadFor(586));
  ASSERT_EQ(recorder::Text(TemperatureField), "36.6 °C");
  recorder::UserSelects(PortCombo, 1);
  EXPECT_EQ(recorder::Text(StatusLabel), "Порт открыт");
  EXPECT_EQ(recorder::Text(TemperatureField), "");
  ShowMeasurement(1, damaged);
  EXPECT_EQ(recorder::Text(StatusLabel), "Ошибка CRC");
  EXPECT_EQ(recorder::Text(TemperatureField), "");
  // Back on a port that reads, its own number shows again.
  ShowMeasurement(1, ScratchpadFor(586));
  EXPECT_EQ(recorder::Text(TemperatureField), "36.6 °C");
}
