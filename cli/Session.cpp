#include <cstdio>

#include "cli/Cli.h"

int CliSession(const std::vector<std::string>&) { return 2; }
void CliHelp() { std::puts("orlavex-cli: see README.md"); }
