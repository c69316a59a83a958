// Writing a memory dump to a file, keeping the file it replaces as a backup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The backup name of a dump file: in the same folder, its stem followed by ".BAK"
// ("/d/ecu.bin" -> "/d/ecu.BAK", "dump" -> "dump.BAK").
std::string DumpBackupPath(const std::string& path);

// Writes data to path, with no header or trailer. A file already at path is first renamed
// to its backup, replacing an older backup of that name; when no backup can be made the
// file is left as it was. Every failure throws EOrlavexError naming the path and the reason.
void SaveDumpFile(const std::string& path, const std::vector<uint8_t>& data);

// Throws EOrlavexError ("Cannot create PATH: reason") unless a dump could be written to path
// now: its folder exists and is writable and path is not a folder. Run before the first
// request, so a long read never ends in a file that cannot be written.
void CheckDumpFileWritable(const std::string& path);
