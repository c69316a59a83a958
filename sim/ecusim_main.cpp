// orlavex-ecusim: the simulated ECU on a pseudo-terminal, for driving the real serial
// path end to end. Prints the slave's path; runs until interrupted.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Common.h"
#include "sim/PtyEcu.h"

namespace {

void Usage(std::FILE* to) {
    std::fputs("usage: orlavex-ecusim [--model FILE] [--print-model]\n"
               "  --model FILE   the ECU model file (JSON); default: the built-in model\n"
               "  --print-model  print the model as JSON and exit\n"
               "Prints the path of the pseudo-terminal to open as the tester's port,\n"
               "then runs until interrupted (Ctrl+C).\n",
               to);
}

}  // namespace

int main(int argc, char** argv) {
    std::string modelFile;
    bool printModel = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc) {
            modelFile = argv[++i];
        } else if (arg == "--print-model") {
            printModel = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "orlavex-ecusim: unknown argument '%s'\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    try {
        const TEcuModel model = modelFile.empty() ? TEcuModel::Default() : LoadEcuModelFile(modelFile);
        if (printModel) {
            std::fputs(EcuModelToJson(model).c_str(), stdout);
            return 0;
        }
        // Block the signals before the ECU thread starts, so that only sigwait takes them.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        TPtyEcu ecu(model);
        const std::string path = ecu.Start();
        std::printf("%s\n", path.c_str());
        std::fprintf(stderr, "ECU \"%s\" at address 0x%s, %d baud on %s; Ctrl+C ends.\n", model.Name.c_str(),
                     HexText(model.Address).c_str(), static_cast<int>(model.BaudRate), path.c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        ecu.Stop();
        return 0;
    } catch (const EOrlavexError& e) {
        std::fprintf(stderr, "orlavex-ecusim: %s\n", e.what());
        return 1;
    }
}
