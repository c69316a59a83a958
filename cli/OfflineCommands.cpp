#include "cli/Cli.h"

int CliLoadDef(const std::vector<std::string>&) { return 2; }
int CliDecode(const std::vector<std::string>&) { return 2; }
