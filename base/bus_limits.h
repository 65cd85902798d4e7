#pragma once
// The most devices on one bus that ds18b20-read serves: its search, one pass
// a device, gives up after as many passes (a bus whose read slots are noise
// could show a new branch on every pass, up to 2^64 of them; a shorted one is
// seen at the first position), and the simulator makes no more sensors than that.
inline constexpr int kMaxBusDevices = 100;
