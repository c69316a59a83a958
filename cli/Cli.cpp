#include "cli/Cli.h"

#include <cstdio>

#include "cli/Options.h"
#include "cli/PortChoice.h"

int RunCli(const std::vector<std::string>& args) {
    if (args.empty()) {
        CliHelp();
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        CliHelp();
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("orlavex-cli %s\n", ORLAVEX_VERSION);
        return 0;
    }
    // Commands of their own: the first word, or (options before or after it) the first
    // word after the session options.
    for (const Cli::TCommandRow& row : Cli::CommandRows()) {
        if (row.RunAlone == nullptr) continue;
        if (row.Place == Cli::TPlace::First) {
            if (args[0] == row.Name) return row.RunAlone(args, 0);
        } else if (long at = Cli::CommandWordAt(args, row.Name); at >= 0) {
            return row.RunAlone(args, static_cast<size_t>(at));
        }
    }
    return CliSession(args);
}
