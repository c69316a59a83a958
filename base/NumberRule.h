// Integer and number texts. "." is the decimal separator whatever the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Integer of the definition file: optional "+"/"-", then decimal digits, or hex digits
// after "0x", "0X", "$", "x" or "X"; nothing may follow; fits signed 32 bits.
// Throws EConvertError "'%s' is not a valid integer value".
int32_t FileStrToInt(std::string_view text);

// Number typed into a window control: optional leading blanks, then an optional sign and
// decimal digits, or a hex prefix and hex digits (no sign before the prefix); nothing may
// follow; fits signed 32 bits. Throws EConvertError like FileStrToInt.
int32_t ControlStrToInt(std::string_view text);

// The complement pause as typed, preset or given on the command line: "auto" (any
// letter case) gives -1, otherwise a number of ms from 0 to 99999 by ControlStrToInt;
// blanks around it are ignored. Throws EConvertError "'%s' is not a valid complement
// pause (auto or 0 to 99999 ms)".
int32_t PauseStrToInt(std::string_view text);

// Whether text reads as an integer by FileStrToInt, without throwing.
bool TryFileStrToInt(std::string_view text, int32_t& value);

// y in the general format with 4 significant digits (1235, 0.075, 4.295E9, 1E5).
std::string FormatFloat4(double y);
