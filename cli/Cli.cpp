#include "cli/Cli.h"

int RunCli(const std::vector<std::string>& args) {
    if (args.empty()) {
        CliHelp();
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        CliHelp();
        return 0;
    }
    if (args[0] == "load-def") return CliLoadDef(args);
    if (args[0] == "decode") return CliDecode(args);
    if (args[0] == "explain-log") return CliExplainLog(args);
    return CliSession(args);
}
