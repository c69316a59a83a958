// The commands that read a communication log: explain-log.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/FileRead.h"
#include "base/Latin1.h"
#include "capture/Capture.h"
#include "cli/Cli.h"
#include "definitions/DefinitionFile.h"
#include "explain/CaptureExplain.h"
#include "session/DeviceFactory.h"

namespace {

void Print(std::FILE* to, const std::string& text) {
    std::string s = text + '\n';
    std::fwrite(s.data(), 1, s.size(), to);
}

int Fail(const std::string& message) {
    std::fflush(stdout);
    Print(stderr, "orlavex-cli: " + message);
    return 2;
}

class TQuietMemo : public TDebugMemo {
public:
    void Append(const std::string&) override {}
};

const char* const ExplainUsage = "usage: orlavex-cli explain-log [--def FILE] [--format text|jsonl] LOGFILE";

}  // namespace

int CliExplainLog(const std::vector<std::string>& args) {
    std::string defFile, format = "text", logFile;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--def" || a == "--format") && i + 1 < args.size()) {
            (a == "--def" ? defFile : format) = args[++i];
        } else if (a.rfind("--def=", 0) == 0) {
            defFile = a.substr(6);
        } else if (a.rfind("--format=", 0) == 0) {
            format = a.substr(9);
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return Fail("unknown option '" + a + "'\n" + ExplainUsage);
        } else if (logFile.empty()) {
            logFile = a;
        } else {
            return Fail(ExplainUsage);
        }
    }
    if (logFile.empty()) return Fail(ExplainUsage);
    if (format != "text" && format != "jsonl") return Fail("--format must be text or jsonl");

    TDefinitionTables tables;
    if (!defFile.empty()) {
        TQuietMemo memo;
        TDefinitionSink sink;
        try {
            // A skipped entry leaves its answers undecoded: say which, and go on.
            for (const TDefinitionProblem& p : LoadDefinitionFile(defFile, memo, tables, &sink).Problems)
                Print(stderr, "orlavex-cli: " + Latin1ToUtf8(p.Text()));
        } catch (const std::exception& e) {
            return Fail(Latin1ToUtf8(e.what()));
        }
    }
    // Read as it comes: each item is told and forgotten once it is settled. The warnings
    // come first but are known only at the end, so the items wait in a temporary file.
    const TDefinitionTables* t = defFile.empty() ? nullptr : &tables;
    TExplainStream explain(format == "jsonl", t);
    std::FILE* items = std::tmpfile();
    if (!items) return Fail("cannot make a temporary file for the explanation");
    std::vector<std::string> lines;
    auto put = [&](std::FILE* to) {
        for (const std::string& l : lines) Print(to, format == "jsonl" ? l : Latin1ToUtf8(l));
        lines.clear();
    };
    Capture::TDialogueReader reader([&](Capture::TItem&& it) {
        explain.Item(it, lines);
        put(items);
    });
    try {
        ReadBoundedFilePieces(logFile, Capture::MaxLogBytes, "cannot open",
                              [&](std::string_view piece) { reader.Feed(piece); });
    } catch (const EOrlavexError& e) {
        std::fclose(items);
        return Fail(e.what());
    }
    const Capture::TDialogue dialogue = reader.Finish();
    if (!reader.LooksLikeLog()) {
        std::fclose(items);
        return Fail(logFile + " is not a communication log (Iso9141.log): no send, receive, echo, wake-up or port line in it");
    }
    explain.Warnings(dialogue, lines);
    put(stdout);
    std::rewind(items);
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, items)) > 0;) std::fwrite(buffer, 1, n, stdout);
    const bool readBack = !std::ferror(items);
    std::fclose(items);
    if (!readBack) return Fail("cannot read back the temporary file of the explanation");
    explain.End(dialogue, lines);
    put(stdout);
    std::fflush(stdout);
    return 0;
}

int CliCaptureToModel(const std::vector<std::string>& args) {
    if (args.size() != 2 || (!args[1].empty() && args[1][0] == '-'))
        return Fail("usage: orlavex-cli capture-to-model LOGFILE > model.json");
    std::vector<std::string> warnings;
    std::string json;
    try {
        json = CaptureModelJson(args[1], warnings);
    } catch (const std::exception& e) {
        return Fail(Latin1ToUtf8(e.what()));
    }
    for (const std::string& w : warnings) Print(stderr, "orlavex-cli: warning: " + Latin1ToUtf8(w));
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fflush(stdout);
    return 0;
}
