// The usage text of orlavex-cli.
#include <cstdio>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "session/StartSettings.h"

std::string CliHelpText() {
    std::string text =
        "Usage:\n"
        "  orlavex-cli [OPTIONS] COMMAND...   a session with an ECU\n";
    // The commands of their own, from the command table.
    text += Cli::AloneCommandsHelp();
    text +=
        "  orlavex-cli --help                  this text\n"
        "  orlavex-cli --version               the program's version\n"
        "\n"
        "A session opens the port, starts the communication (5-baud wake-up, key bytes),\n"
        "runs the commands in order, each waiting until its answer has been shown, then\n"
        "stops the communication and closes the port. Every memo line is printed on\n"
        "stdout as it is written; every byte on the line goes to Iso9141.log in the\n"
        "current folder.\n"
        "\n"
        "Options (before the commands; --name VALUE or --name=VALUE):\n";
    // The start settings' options, each described once with the window's fields.
    text += StartOptionsHelp();
    text +=
        "  --def FILE           definition file, loaded first; needed by adc and ram; its\n"
        "                       #baudrate, #ECUaddress and #cplpause apply unless --baud,\n"
        "                       --ecu or --cpl-pause are given\n"
        "  --sim-model FILE     ECU model file for the simulator (port sim)\n"
        "  --block N            bytes asked per dump block, 1 to 252 (16); larger blocks\n"
        "                       are faster, some ECUs refuse them\n"
        "  --verify             dumps read every block twice and compare\n"
        "  --allow-write        let write-ram, write-eeprom and raw 0x02/0x1A change the ECU\n"
        "Numbers (addresses, counts, channels, options) are decimal, or hexadecimal after\n"
        "0x, x or $ (0x10, $3A). BYTES and a raw TITLE are hexadecimal, as the memo shows\n"
        "them: two digits with or without 0x (12 and 0x12 are 0x12; 7 is 07); a bare\n"
        "three-digit number such as 100 is refused, its decimal reading named.\n"
        "\n"
        "Commands:\n";
    text += Cli::CommandsHelp();
    text +=
        "A dump replaces FILE only after renaming an existing FILE to its backup beside it\n"
        "(the name without extension, followed by .BAK); it shows a progress bar on stderr\n"
        "when stderr is a terminal.\n"
        "Grid lines: grid<TAB>ADC|RAM<TAB>name<TAB>value<TAB>unit, one per row of the entry.\n"
        "\n"
        "A count, channel or snapshot number outside 0-255, an address above 0xFFFF, or a\n"
        "login code or adaptation value outside -32768..65535 is refused before the port\n"
        "opens.\n"
        "Exit status: 0 every command was answered; 1 the start or an exchange failed, a\n"
        "dump block came back without exactly its 16 bytes (FILE is then left as it was),\n"
        "or the ECU did not take the end of communication; 2 a usage, port, definition,\n"
        "request or file error\n"
        "(message on stderr); 130 interrupted by Ctrl-C, after stopping the communication\n"
        "and closing the port (a second Ctrl-C ends the program at once).\n";
    return text;
}

void CliHelp() { std::fputs(CliHelpText().c_str(), stdout); }
