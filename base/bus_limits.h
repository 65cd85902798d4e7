#pragma once
// The most devices on one bus that ds18b20-read serves: its search gives up
// after as many passes (a shorted bus would otherwise read a discrepancy at
// every bit, 2^64 passes), and the simulator makes no more sensors than that.
inline constexpr int kMaxBusDevices = 100;
