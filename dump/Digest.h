// The SHA-256 of a dump, so that two reads of the same ECU can be compared at a glance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::vector<uint8_t>& data);
