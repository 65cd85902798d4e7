#include "platform/win32/comm_settings.h"

namespace {

BYTE StopBitsCode(double stopBits) {
  if (stopBits == 1.0) return ONESTOPBIT;
  if (stopBits == 2.0) return TWOSTOPBITS;
  return ONE5STOPBITS;
}

}  // namespace

void ApplyLineSettings(DCB& dcb, const LineSettings& settings) {
  dcb.BaudRate = static_cast<DWORD>(settings.baud);
  dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
  dcb.Parity = static_cast<BYTE>(settings.parity);
  dcb.fParity = TRUE;
  dcb.StopBits = StopBitsCode(settings.stopBits);
  if (settings.handshake == kHandshakeRtsDisable) {
    dcb.fOutxCtsFlow = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
  } else if (settings.handshake == kHandshakeRtsEnable) {
    dcb.fOutxCtsFlow = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
  }
}

void ApplyBaudChange(DCB& dcb, int baud) {
  dcb.BaudRate = static_cast<DWORD>(baud);
  // Set through the fields, not by casting the record, so no assumption about
  // the compiler's bit-field layout is made. The low bit of a two-bit line
  // control turns disable into enable and leaves enable as it is; the open
  // has set RTS to enable, and left DTR as the driver reported it.
  dcb.fBinary = TRUE;
  dcb.fDtrControl |= 1U;
  dcb.fRtsControl |= 1U;
  dcb.fAbortOnError = TRUE;
}
