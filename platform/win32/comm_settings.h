#pragma once
// How the serial facility's settings become a Win32 DCB. Kept apart from the
// device calls so that the field-by-field rules can be checked without a port.
#include <windows.h>

#include "platform/serial_device.h"

// Applies baud, data bits, parity, stop bits and handshake to the record the
// driver reported; every other field keeps the driver's value.
void ApplyLineSettings(DCB& dcb, const LineSettings& settings);

// The baud change: BaudRate, and the flag word ORed with 0x5011, that is
// fBinary, the low bits of fDtrControl and fRtsControl, and fAbortOnError.
void ApplyBaudChange(DCB& dcb, int baud);
