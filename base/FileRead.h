// Reading a file someone named (a definition file, a model, a log, an image, a CSV log): its
// size is checked before a byte is read, a folder is refused by name, and a pipe or a device
// such as /dev/zero is read only up to the same limit, so no input makes the reader grow
// without end. Every failure is an EFOpenError whose message names the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The reason an EFOpenError gives for a folder.
inline constexpr const char* FolderReason = "it is a folder";

// "16 MiB", or bytes when the size is no whole number of MiB.
std::string SizeText(uint64_t bytes);

// The whole file, at most maxBytes. Throws EFOpenError: "<opening> <path>" when the file
// cannot be opened, followed by ": it is a folder", ": it is larger than 16 MiB" or why a read
// failed.
std::string ReadBoundedFile(const std::string& path, uint64_t maxBytes, const std::string& opening);

// The same file handed over piece by piece as it is read, so that a long one is never held
// whole; the pieces already handed over stay taken when a later read fails.
void ReadBoundedFilePieces(const std::string& path, uint64_t maxBytes, const std::string& opening,
                           const std::function<void(std::string_view)>& take);

// A file the program keeps for itself (its settings) that has grown beyond maxBytes is
// renamed to "<path>.too-large", so that the program starts with its defaults and the user
// still has the file. Returns the line that says so; empty when the file is absent or small
// enough. what names the file for the user ("Kept settings").
std::string SetAsideOversizedFile(const std::string& path, uint64_t maxBytes, const std::string& what);
