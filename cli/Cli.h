// The command line: offline commands (load-def, decode) and sessions.
#pragma once

#include <string>
#include <vector>

// Runs the command line with the arguments after the program name; returns the exit status.
int RunCli(const std::vector<std::string>& args);

// Offline commands; each returns the exit status (0 ok, 2 error).
int CliLoadDef(const std::vector<std::string>& args);
int CliDecode(const std::vector<std::string>& args);
// Reading a communication log: the dialogue block by block.
int CliExplainLog(const std::vector<std::string>& args);
// The simulator's model file of the ECU a log recorded, on stdout.
int CliCaptureToModel(const std::vector<std::string>& args);
// A session against a port: options then commands.
int CliSession(const std::vector<std::string>& args);
void CliHelp();
// The text CliHelp prints (and the man page is made of).
std::string CliHelpText();
// `scan` after the options at args[at]: wakes addresses at rates and lists what answered.
int CliScan(const std::vector<std::string>& args, size_t at);
// `adapter-test` at args[at]: checks the adapter and prints the verdict table; 0 passed, 1 a
// check failed.
int CliAdapterTest(const std::vector<std::string>& args, size_t at);

