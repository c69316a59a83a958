#include "cli/Options.h"

#include "base/NumberRule.h"

namespace Cli {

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
        } else if (const TStartSetting* row = FindStartSetting(name); row != nullptr && name == row->Option) {
            if (row->Kind == TSettingKind::Flag || row->Kind == TSettingKind::FlagOff) {
                bool set = false;
                flag(set);
                o.Given[name] = "";
            } else if (row->Kind == TSettingKind::Text) {
                o.Port = next();
            } else {
                o.Given[name] = next();
                // A word that is no sub-type is a usage error at once, as an unknown option is.
                if (row->Kind == TSettingKind::SubType) {
                    TStartSettings scratch;
                    try {
                        ReadStartSetting(*row, o.Given[name], scratch);
                    } catch (const EOrlavexError& e) {
                        throw TUsageError(e.what());
                    }
                }
            }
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
        const TCommandRow* row = FindCommand(word);
        if (row == nullptr) {
            if (word.rfind("--", 0) == 0) throw TUsageError("option " + word + " must come before the commands");
            throw TUsageError("unknown command '" + word + "'");
        }
        TCommand c;
        c.Row = row;
        c.Name = row->Name;
        if (row->ParseRest != nullptr) {
            row->ParseRest(args, i + 1, c);
            commands.push_back(std::move(c));
            return;
        }
        for (int k = 0; k < row->MinArgs; ++k) {
            if (i + 1 >= args.size()) {
                throw TUsageError(std::string(row->Name) + " needs " + std::to_string(row->MinArgs) +
                                  (row->MinArgs == 1 ? " argument" : " arguments"));
            }
            c.Args.push_back(args[++i]);
        }
        // Further words up to the next command word belong to a command that takes more.
        while (static_cast<int>(c.Args.size()) < row->MaxArgs && i + 1 < args.size() &&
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

TStartSettings ReadStartSettings(const TOptions& options, const std::vector<TPreset>& presets) {
    TStartSettings settings;
    settings.Port = options.Port;
    for (const TStartSetting& row : StartSettingRows()) {
        if (row.Kind == TSettingKind::Text) continue;
        std::string what = row.Option;
        const std::string* text = nullptr;
        if (auto given = options.Given.find(row.Option); given != options.Given.end()) {
            text = &given->second;
        } else {
            for (const TPreset& p : presets) {
                if (p.Option == row.Option) {
                    text = &p.Text;
                    what = p.What;
                }
            }
        }
        if (text == nullptr) continue;
        try {
            ReadStartSetting(row, *text, settings);
        } catch (const EOrlavexError& e) {
            if (row.Kind == TSettingKind::SubType) throw TUsageError(e.what());
            throw TUsageError(what + ": " + e.what());
        }
    }
    return settings;
}

}  // namespace Cli
