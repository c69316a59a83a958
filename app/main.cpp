// Orlavex: runs the main window until it is closed.
#include <cstdio>
#include <cstring>
#include <exception>

#include <string>
#include <vector>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include "app/DebugMemo.h"
#include "app/ErrorBox.h"
#include "app/OrlavexMain.h"
#include "app/WindowOptions.h"
#include "base/FileRead.h"

namespace {

// Also the source of the man page (packaging/ManPage.cmake).
const char* const kHelp =
    "Usage: orlavex [--port NAME] [--def FILE] [--help] [--version] [Qt options]\n"
    "\n"
    "The Orlavex window: a tester for engine control units that speak KWP71 over an\n"
    "ISO 9141 K-line. Choose the port (a USB serial K-line adapter such as\n"
    "/dev/ttyUSB0, COM1..COM8 for /dev/ttyS0..7, or sim for the built-in ECU\n"
    "simulator), press \"Open Com Port\", then \"Start Comm\" to wake the ECU at the\n"
    "address in \"ECU\" and read its key bytes; the service buttons read identification,\n"
    "fault codes, ADC channels, RAM cells and memory dumps. \"Load Definition File\"\n"
    "loads orlavex.def, which names and scales the values. The debug memo shows every\n"
    "step; every byte on the line goes to Iso9141.log in the current folder.\n"
    "\n"
    "The port box lists the serial adapters found, with their product names, and\n"
    "updates itself when one is plugged in or out. With Shift held (or without an\n"
    "orlavex.def in the current folder) \"Load Definition File\" asks for a file.\n"
    "The port, baud rate, ECU address, sub-type, echo, DTR, timing fields, the last\n"
    "definition file (loaded again at start) and the window's place are kept in\n"
    "~/.config/orlavex/orlavex.conf.\n"
    "\n"
    "  --port NAME  the port to show in the port box (over the one kept)\n"
    "  --def FILE   the definition file to load at start (instead of the last one)\n"
    "  --help       this text\n"
    "  --version    the program's version\n"
    "\n"
    "The same sessions run without a window with orlavex-cli(1).\n";

// A settings file holds the fields and a selection per definition file: a few KiB.
constexpr uint64_t kKeptSettingsLimit = 4ull * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orlavex %s\n", ORLAVEX_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    // Qt takes its own options out of argv; what is left must be ours.
    TOrlavexApplication app(argc, argv);
    const TWindowOptions options = ParseWindowOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.Error.empty()) {
        std::fprintf(stderr, "orlavex: %s (orlavex --help lists the options)\n", options.Error.c_str());
        return 2;
    }
    RunGuarded(nullptr, [&options] {
        // The settings are read whole by Qt: one that grew without bound is put aside first.
        const QString keptPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                 QStringLiteral("/orlavex/orlavex.conf");
        const std::string setAside = SetAsideOversizedFile(QFile::encodeName(keptPath).toStdString(),
                                                           kKeptSettingsLimit, "Kept settings");
        QSettings settings(QStringLiteral("orlavex"), QStringLiteral("orlavex"));
        TOrlavexForm form;
        // Shown first: an error box about the definition file has its window behind it.
        form.show();
        if (!setAside.empty()) form.Memo1->Append(setAside);
        form.StartUp(settings, options);
        QApplication::exec();
        form.SaveSettings(settings);
    });
    return 0;
}
