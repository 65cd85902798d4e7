// The line settings as the driver gets them: only the fields the serial
// facility names change, everything the driver reported stays.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/comm_settings.h"

namespace {

// A record as a driver might report it: every flag bit set, or every one clear.
DCB DriverRecord(bool flags) {
  DCB dcb;
  std::memset(&dcb, flags ? 0xFF : 0x00, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 4800;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = TWOSTOPBITS;
  return dcb;
}

// The 32-bit flag word follows DCBlength and BaudRate.
DWORD FlagWord(const DCB& dcb) {
  DWORD word;
  std::memcpy(&word, reinterpret_cast<const char*>(&dcb) + 2 * sizeof(DWORD), sizeof word);
  return word;
}

// Everything after the flag word.
bool TailEqual(const DCB& a, const DCB& b) {
  const std::size_t from = offsetof(DCB, wReserved);
  return std::memcmp(reinterpret_cast<const char*>(&a) + from, reinterpret_cast<const char*>(&b) + from,
                     sizeof(DCB) - from) == 0;
}

// The limits and special characters, which the open leaves to the driver.
bool SpecialFieldsEqual(const DCB& a, const DCB& b) {
  return a.wReserved == b.wReserved && a.XonLim == b.XonLim && a.XoffLim == b.XoffLim &&
         a.XonChar == b.XonChar && a.XoffChar == b.XoffChar && a.ErrorChar == b.ErrorChar &&
         a.EofChar == b.EofChar && a.EvtChar == b.EvtChar && a.wReserved1 == b.wReserved1;
}

struct OpenCase {
  const char* what;
  LineSettings settings;
  BYTE stopBits;
  DWORD rtsControl;
};

class OpenSettings : public testing::TestWithParam<OpenCase> {};

}  // namespace

TEST_P(OpenSettings, SetOnlyTheNamedFields) {
  const OpenCase& c = GetParam();
  for (const bool flags : {true, false}) {
    const DCB before = DriverRecord(flags);
    DCB dcb = before;
    ApplyLineSettings(dcb, c.settings);

    EXPECT_EQ(dcb.DCBlength, before.DCBlength);
    EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(c.settings.baud));
    EXPECT_EQ(dcb.ByteSize, c.settings.dataBits);
    EXPECT_EQ(dcb.Parity, c.settings.parity);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    EXPECT_EQ(dcb.fParity, 1U);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0U);
    EXPECT_EQ(dcb.fRtsControl, c.rtsControl);

    // The driver's own choices survive: DTR control, DSR flow and
    // sensitivity, XON/XOFF, error replacement, fNull, fAbortOnError.
    EXPECT_EQ(dcb.fBinary, before.fBinary);
    EXPECT_EQ(dcb.fOutxDsrFlow, before.fOutxDsrFlow);
    EXPECT_EQ(dcb.fDtrControl, before.fDtrControl);
    EXPECT_EQ(dcb.fDsrSensitivity, before.fDsrSensitivity);
    EXPECT_EQ(dcb.fTXContinueOnXoff, before.fTXContinueOnXoff);
    EXPECT_EQ(dcb.fOutX, before.fOutX);
    EXPECT_EQ(dcb.fInX, before.fInX);
    EXPECT_EQ(dcb.fErrorChar, before.fErrorChar);
    EXPECT_EQ(dcb.fNull, before.fNull);
    EXPECT_EQ(dcb.fAbortOnError, before.fAbortOnError);
    EXPECT_EQ(dcb.fDummy2, before.fDummy2);
    EXPECT_TRUE(SpecialFieldsEqual(dcb, before));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenSettings,
    testing::Values(
        OpenCase{"SensorPort", {115200, NOPARITY, 8, 1.0, 1, 24, 24}, ONESTOPBIT, RTS_CONTROL_ENABLE},
        OpenCase{"ProbedPort", {9600, NOPARITY, 8, 1.0, 0, 255, 255}, ONESTOPBIT, RTS_CONTROL_DISABLE},
        OpenCase{"TwoStopBits", {9600, ODDPARITY, 7, 2.0, 0, 0, 0}, TWOSTOPBITS, RTS_CONTROL_DISABLE},
        OpenCase{"OneAndAHalf", {9600, NOPARITY, 5, 1.5, 1, 0, 0}, ONE5STOPBITS, RTS_CONTROL_ENABLE},
        OpenCase{"AnyOtherValue", {9600, NOPARITY, 8, 3.0, 1, 0, 0}, ONE5STOPBITS, RTS_CONTROL_ENABLE}),
    [](const testing::TestParamInfo<OpenCase>& c) { return std::string(c.param.what); });

TEST(BaudChange, OrsTheFlagWordWith0x5011AndChangesNothingElse) {
  // DTR and RTS control as the open leaves them, and a record with no flags.
  struct Start {
    DWORD dtr;
    DWORD rts;
    bool allFlags;
  };
  for (const Start s : {Start{DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE, false},
                        Start{DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, false},
                        Start{DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, false},
                        Start{DTR_CONTROL_HANDSHAKE, RTS_CONTROL_TOGGLE, true}}) {
    DCB before = DriverRecord(s.allFlags);
    before.fDtrControl = s.dtr & 3U;
    before.fRtsControl = s.rts & 3U;
    DCB dcb = before;
    ApplyBaudChange(dcb, 9600);

    EXPECT_EQ(dcb.BaudRate, 9600U);
    EXPECT_EQ(FlagWord(dcb), FlagWord(before) | 0x5011U);
    EXPECT_EQ(dcb.DCBlength, before.DCBlength);
    EXPECT_TRUE(TailEqual(dcb, before));
    if (s.dtr == DTR_CONTROL_DISABLE && s.rts == RTS_CONTROL_ENABLE) {
      // The sensor port: both lines end up under enable control.
      EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
      EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
      EXPECT_EQ(dcb.fBinary, 1U);
      EXPECT_EQ(dcb.fAbortOnError, 1U);
    }
  }
}
