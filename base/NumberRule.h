// Integer and number texts. "." is the decimal separator whatever the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// A data byte, or a raw block's title, as typed in the window or on the command line:
// hexadecimal, as the memo shows bytes. Two digits ("0C", "fe"), or one or two after
// "0x", "0X", "$", "x" or "X" ("0xC"); a single bare digit reads the same in either base
// and is taken too ("7" is 07). Anything else is refused with EConvertError
// "'%s' is not a byte: two hexadecimal digits expected"; a bare number that the decimal
// rule would read as another byte ("100", "012") gets that reading as a hint, so that a
// write never sends a byte the operator did not mean.
uint8_t ByteStrToInt(std::string_view text);

// Bytes by ByteStrToInt, apart by blanks or commas ("01 02,FE"); none for an empty text.
std::vector<uint8_t> ByteListStrToInts(std::string_view text);

// Whether text reads as an integer by FileStrToInt, without throwing.
bool TryFileStrToInt(std::string_view text, int32_t& value);

// y in the general format with 4 significant digits (1235, 0.075, 4.295E9, 1E5).
std::string FormatFloat4(double y);
