#include "cli/Options.h"

#include "base/NumberRule.h"

namespace Cli {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

int32_t ReadPause(const std::string& what, const std::string& text) {
    try {
        return PauseStrToInt(text);
    } catch (const EOrlavexError& e) {
        throw TUsageError(what + ": " + e.what());
    }
}

int32_t ReadNumber(const std::string& what, const std::string& text) {
    try {
        return ControlStrToInt(text);
    } catch (const EOrlavexError& e) {
        throw TUsageError(what + ": " + e.what());
    }
}

uint8_t ReadByte(const std::string& what, const std::string& text) {
    try {
        return ByteStrToInt(text);
    } catch (const EOrlavexError& e) {
        throw TUsageError(what + ": " + e.what());
    }
}

void ParseArgs(const std::vector<std::string>& args, TOptions& o, std::vector<TCommand>& commands) {
    size_t i = 0;
    // Options come first; "--name value" or "--name=value".
    for (; i < args.size(); ++i) {
        std::string a = args[i];
        if (a.rfind("--", 0) != 0 || a == "--") {
            if (a == "--") ++i;
            break;
        }
        std::string name = a, value;
        bool inlineValue = false;
        if (size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        auto flag = [&](bool& target) {
            if (inlineValue) throw TUsageError("option " + name + " takes no value");
            target = true;
        };
        auto next = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= args.size()) throw TUsageError("option " + name + " needs a value");
            return args[++i];
        };
        if (name == "--help") {
            flag(o.Help);
        } else if (name == "--port") {
            o.Port = next();
        } else if (name == "--baud") {
            o.BaudText = next();
            o.BaudGiven = true;
        } else if (name == "--ecu") {
            o.EcuText = next();
            o.EcuGiven = true;
        } else if (name == "--subtype") {
            std::string v = next();
            if (v == "auto") o.SubType = stAuto;
            else if (v == "kwp71") o.SubType = stKwp71;
            else if (v == "kwp81") o.SubType = stKwp81;
            else throw TUsageError("--subtype takes auto, kwp71 or kwp81, not '" + v + "'");
        } else if (name == "--no-echo") {
            bool set = false;
            flag(set);
            o.Echo = false;
        } else if (name == "--dtr") {
            flag(o.Dtr);
        } else if (name == "--max-kb") {
            o.MaxKb = next();
        } else if (name == "--sync-timeout") {
            o.SyncTimeout = next();
        } else if (name == "--kb-timeout") {
            o.KbTimeout = next();
        } else if (name == "--kb2-delay") {
            o.Kb2Delay = next();
        } else if (name == "--max-ecu-int") {
            o.MaxEcuInt = next();
        } else if (name == "--max-ecu2tester") {
            o.MaxEcu2Tester = next();
        } else if (name == "--cpl-pause") {
            o.CplPause = next();
            o.CplPauseGiven = true;
        } else if (name == "--def") {
            o.DefFile = next();
        } else if (name == "--sim-model") {
            o.SimModel = next();
        } else if (name == "--block") {
            o.BlockText = next();
        } else if (name == "--verify") {
            flag(o.Verify);
        } else if (name == "--allow-write") {
            flag(o.AllowWrite);
        } else {
            throw TUsageError("unknown option " + name);
        }
    }
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        const TCommandInfo* info = FindCommand(word);
        if (info == nullptr) {
            if (word.rfind("--", 0) == 0) throw TUsageError("option " + word + " must come before the commands");
            throw TUsageError("unknown command '" + word + "'");
        }
        TCommand c;
        c.Kind = info->Kind;
        c.Name = info->Name;
        if (info->Kind == TCmd::Watch) {
            // watch polls until it ends, so it comes last and takes the rest.
            ParseWatch(args, i + 1, c);
            commands.push_back(std::move(c));
            return;
        }
        for (int k = 0; k < info->Arity; ++k) {
            if (i + 1 >= args.size()) {
                throw TUsageError(std::string(info->Name) + " needs " + std::to_string(info->Arity) +
                                  (info->Arity == 1 ? " argument" : " arguments"));
            }
            c.Args.push_back(args[++i]);
        }
        // Further words up to the next command word belong to a command that takes more.
        while (static_cast<int>(c.Args.size()) < info->MaxArity && i + 1 < args.size() &&
               FindCommand(args[i + 1]) == nullptr) {
            c.Args.push_back(args[++i]);
        }
        commands.push_back(std::move(c));
    }
}

long CommandWordAt(const std::vector<std::string>& args, const std::string& word) {
    for (size_t k = 0; k < args.size(); ++k) {
        if (args[k] != word) continue;
        TOptions o;
        std::vector<TCommand> commands;
        try {
            ParseArgs({args.begin(), args.begin() + static_cast<long>(k)}, o, commands);
        } catch (const TUsageError&) {
            continue;  // the word was an option's value
        }
        return commands.empty() ? static_cast<long>(k) : -1;
    }
    return -1;
}

void ReadTimingValues(const TOptions& options, TValues& values) {
    values.MaxKb = ReadNumber("--max-kb", Trim(options.MaxKb));
    values.SyncTimeout = ReadNumber("--sync-timeout", Trim(options.SyncTimeout));
    values.KbTimeout = ReadNumber("--kb-timeout", Trim(options.KbTimeout));
    values.Kb2Delay = ReadNumber("--kb2-delay", Trim(options.Kb2Delay));
    values.MaxEcuInt = ReadNumber("--max-ecu-int", Trim(options.MaxEcuInt));
    values.MaxEcu2Tester = ReadNumber("--max-ecu2tester", Trim(options.MaxEcu2Tester));
    values.CplPause = ReadPause("--cpl-pause", options.CplPause);
}

}  // namespace Cli
