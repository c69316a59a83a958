// Texts of the ECU and the definition file are Latin-1 bytes; front ends show UTF-8.
#pragma once

#include <string>

std::string Latin1ToUtf8(const std::string& latin1);
