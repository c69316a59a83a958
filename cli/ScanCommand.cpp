// `orlavex-cli [OPTIONS] scan [--addresses LIST] [--baud LIST]`: wakes each address at each
// rate and prints what answered and the settings that fit it.
#include <cstdio>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/PortChoice.h"
#include "cli/Session.h"
#include "session/DeviceFactory.h"
#include "session/EcuScan.h"

namespace Cli {

namespace {

std::vector<int32_t> ReadList(const std::string& what, const std::string& text, int32_t low, int32_t high) {
    try {
        return ReadScanList(what, text, low, high);
    } catch (const EOrlavexError& e) {
        throw TUsageError(e.what());
    }
}

// The scan's own --addresses and --baud; the other options may follow the command word too.
void ReadScanArgs(const std::vector<std::string>& args, TScanPlan& plan, TOptions& options) {
    std::vector<std::string> others;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (name == "--addresses" || name == "--baud") {
            if (i + 1 >= args.size()) throw TUsageError("scan " + name + " needs a value");
            value = args[++i];
        }
        if (name == "--addresses") {
            plan.Addresses.clear();
            for (int32_t a : ReadList("scan --addresses", value, 0, 255)) plan.Addresses.push_back(static_cast<uint8_t>(a));
        } else if (name == "--baud") {
            plan.BaudRates = ReadList("scan --baud", value, 1, 1000000);
        } else {
            others.push_back(args[i]);
        }
    }
    std::vector<TCommand> commands;
    try {
        ParseArgs(others, options, commands);
    } catch (const TUsageError& e) {
        throw TUsageError(std::string("scan: ") + e.what());
    }
    if (!commands.empty())
        throw TUsageError("scan takes options, --addresses LIST and --baud LIST, not '" + commands[0].Name + "'");
}

}  // namespace

}  // namespace Cli

int CliScan(const std::vector<std::string>& args, size_t at) {
    using namespace Cli;
    TOptions options;
    TScanPlan plan;
    try {
        std::vector<TCommand> none;
        ParseArgs({args.begin(), args.begin() + static_cast<long>(at)}, options, none);
        ReadScanArgs({args.begin() + static_cast<long>(at) + 1, args.end()}, plan, options);
        plan.Settings = ReadStartSettings(options);
        ChoosePortWhenNone(options.Port);
        plan.Settings.Port = options.Port;
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        ErrorLine("try 'orlavex-cli --help'");
        return kError;
    }

    TStdoutMemo memo;
    TQueueWindowLink link;
    TTesterSession tester(PortDeviceFactory(options.SimModel), &memo, &link);
    TInterruptWatch watch;
    try {
        // The rate is each wake-up's own; the port opens at the settings' rate.
        OpenPort(tester, plan.Settings);
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        link.RunPending();
        return kError;
    }
    TEcuScan scan(
        tester, [&link](int ms) { link.RunUntil([] { return false; }, ms); },
        [&watch] { return watch.Interrupted(); },
        [&memo](size_t done, size_t total) {
            memo.Append("Scan: " + std::to_string(done) + " of " + std::to_string(total) + " tried");
        });
    // Each ECU is printed as soon as it has answered, not only at the end of a long scan.
    scan.SetOnHit([&](const TScanHit& hit) {
        link.RunPending();
        memo.Append(ScanHitText(hit));
        memo.Append("  " + ScanSettingsText(hit, plan.Settings.WakeUp.MaxKeyBytes));
    });
    std::vector<TScanHit> hits;
    int status = kOk;
    try {
        hits = scan.Run(plan);
        link.RunPending();
        if (scan.WasCancelled()) ErrorLine("interrupted: scan stopped");
        memo.Append("Scan: " + std::to_string(hits.size()) + (hits.size() == 1 ? " ECU answered" : " ECUs answered"));
        tester.Close();
    } catch (const std::exception& e) {
        ErrorLine(e.what());
        status = kError;
    }
    link.RunPending();
    if (scan.WasCancelled()) return kInterrupted;
    if (status != kOk) return status;
    return hits.empty() ? kFailed : kOk;
}
