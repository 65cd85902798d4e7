#pragma once
// How the serial facility's settings become a Win32 DCB. Kept apart from the
// device calls so that the field-by-field rules can be checked without a port.
#include <windows.h>

#include "platform/serial_device.h"

// Applies baud, data bits, parity, stop bits and handshake to the record the
// driver reported; every other field keeps the driver's value.
void ApplyLineSettings(DCB& dcb, const LineSettings& settings);

// The baud change: BaudRate, and the flags every reset then relies on until
// the close. Binary mode, as Windows supports no other; DTR and RTS under
// enable control, so the lines the open raised stay raised through each baud
// change; abort-on-error, so that after a line error reads and writes fail
// until the error is cleared, which the input count before each of them does.
// Only sets bits: every other field, a DTR already at enable too, is kept.
void ApplyBaudChange(DCB& dcb, int baud);
