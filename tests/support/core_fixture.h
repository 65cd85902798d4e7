#pragma once
// A clean sensor link for each test: no ports, no devices, CurrentPort -1.
#include <gtest/gtest.h>

#include "base/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "support/gui_recorder.h"
#include "support/scripted_device.h"

class CoreTest : public testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }

  static void Clean() {
    SerialClose(-1);
    scripted::Reset();
    recorder::Reset();
    CurrentPort = -1;
    ClearReadingStop();
    LastStatus = StatusOk;
  }

  // A scripted port under name, opened as the sensor port.
  static ScriptedPort& OpenSensor(const char* name = "COM3") {
    ScriptedPort& port = scripted::Add(name);
    EXPECT_NE(OpenSensorPort(name, UseCurrentPort), 0);
    port.written.clear();
    port.lineLog.clear();
    return port;
  }
};
