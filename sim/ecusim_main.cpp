// orlavex-ecusim: the simulated ECU on a pseudo-terminal, for driving the real serial
// path end to end. Prints the slave's path; runs until interrupted.
#include <charconv>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/Common.h"
#include "sim/PtyEcu.h"

namespace {

void Usage(std::FILE* to) {
    std::fputs("usage: orlavex-ecusim [--model FILE | --replay LOGFILE] [--timing T] [--baud B] [--print-model]\n"
               "       orlavex-ecusim --version\n"
               "  --model FILE     the ECU model file (JSON); default: the built-in model\n"
               "  --replay LOGFILE the ECU of a communication log (Iso9141.log): its address,\n"
               "                   key bytes and identification, every request answered as\n"
               "                   in the log; other requests are refused and named on stderr\n"
               "  --timing T       how a replayed log's ECU times its bytes: fastest (the\n"
               "                   least gaps the protocol allows; the default) or captured\n"
               "                   (each byte after the gap it had in the log)\n"
               "  --baud B         the ECU's baud rate (a log does not record it)\n"
               "  --print-model    print the model as JSON and exit\n"
               "  --version        print the program's version and exit\n"
               "Prints the path of the pseudo-terminal to open as the tester's port,\n"
               "then runs until interrupted (Ctrl+C).\n",
               to);
}

}  // namespace

int main(int argc, char** argv) {
    std::string modelFile, replayFile, baud, timing;
    bool timingGiven = false;
    bool printModel = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc) {
            modelFile = argv[++i];
        } else if (arg == "--replay" && i + 1 < argc) {
            replayFile = argv[++i];
        } else if (arg == "--timing" && i + 1 < argc) {
            timing = argv[++i];
            timingGiven = true;
        } else if (arg == "--baud" && i + 1 < argc) {
            baud = argv[++i];
        } else if (arg == "--print-model") {
            printModel = true;
        } else if (arg == "--version") {
            std::printf("orlavex-ecusim %s\n", ORLAVEX_VERSION);
            return 0;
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
        if (!modelFile.empty() && !replayFile.empty()) {
            std::fputs("orlavex-ecusim: --model and --replay exclude each other\n", stderr);
            return 2;
        }
        if (timingGiven && timing != "captured" && timing != "fastest") {
            std::fprintf(stderr, "orlavex-ecusim: --timing: '%s' is neither captured nor fastest\n", timing.c_str());
            return 2;
        }
        TEcuModel model = modelFile.empty() ? TEcuModel::Default() : LoadEcuModelFile(modelFile);
        if (!replayFile.empty()) {
            std::vector<std::string> warnings;
            model = LoadCaptureFile(replayFile, std::move(model), warnings);
            for (const std::string& w : warnings) std::fprintf(stderr, "orlavex-ecusim: %s: %s\n", replayFile.c_str(), w.c_str());
        }
        if (timingGiven)
            model.CaptureTiming = timing == "captured" ? TEcuCaptureTiming::Captured : TEcuCaptureTiming::Fastest;
        if (!baud.empty()) {
            int64_t rate = 0;
            const auto r = std::from_chars(baud.data(), baud.data() + baud.size(), rate);
            if (r.ec != std::errc() || r.ptr != baud.data() + baud.size() || rate < 50 || rate > 1000000) {
                std::fprintf(stderr, "orlavex-ecusim: --baud: '%s' is not a baud rate (50 to 1000000)\n", baud.c_str());
                return 2;
            }
            model.BaudRate = static_cast<int32_t>(rate);
        }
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
        // Requests the capture does not answer are named as they come.
        size_t named = 0;
        const timespec tick{0, 200'000'000};
        while (sigtimedwait(&signals, nullptr, &tick) < 0) {
            const std::vector<std::string> unknown = ecu.Status().UnknownRequests;
            for (; named < unknown.size(); ++named)
                std::fprintf(stderr, "orlavex-ecusim: no captured answer to the request %s; refused\n", unknown[named].c_str());
        }
        ecu.Stop();
        return 0;
    } catch (const EOrlavexError& e) {
        std::fprintf(stderr, "orlavex-ecusim: %s\n", e.what());
        return 1;
    }
}
