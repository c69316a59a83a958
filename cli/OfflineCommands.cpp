// The commands that need no port: checking a definition file and decoding bytes with it.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "definitions/DefinitionFile.h"
#include "base/Latin1.h"
#include "base/NumberRule.h"

namespace {

void PrintLine(std::FILE* to, const std::string& latin1, bool convert = true) {
    std::string text = convert ? Latin1ToUtf8(latin1) : latin1;
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), to);
}

// Errors go to stderr after everything written to stdout so far. Messages built from
// the file are Latin-1; those built from arguments are already the terminal's text.
int Fail(const std::string& message, bool fromFile = true) {
    std::fflush(stdout);
    PrintLine(stderr, message, fromFile);
    std::fflush(stderr);
    return 2;
}

class TPrintedMemo : public TDebugMemo {
public:
    explicit TPrintedMemo(bool print) : Print(print) {}
    void Append(const std::string& line) override {
        if (Print) PrintLine(stdout, line);
    }

private:
    bool Print;
};

const char* const DecodeUsage = "usage: orlavex-cli decode --def FILE HEADING HEX...";

}  // namespace

int CliLoadDef(const std::vector<std::string>& args) {
    if (args.size() > 2) return Fail("usage: orlavex-cli load-def [FILE]");
    const std::string fileName = args.size() == 2 ? args[1] : "orlavex.def";
    TPrintedMemo memo(true);
    TDefinitionTables tables;
    TDefinitionSink sink;
    TDefinitionLoadResult result;
    try {
        result = LoadDefinitionFile(fileName, memo, tables, &sink);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::fflush(stdout);
    // The problems are among the lines above; the count ends the output, and a file
    // with bad entries fails a script that checks it.
    const size_t bad = result.Problems.size();
    if (bad == 0) return 0;
    Fail(std::to_string(bad) + (bad == 1 ? " bad entry in " : " bad entries in ") + fileName);
    return 1;
}

int CliDecode(const std::vector<std::string>& args) {
    std::string fileName;
    bool haveFile = false;
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--def") {
            if (i + 1 >= args.size()) return Fail(DecodeUsage);
            fileName = args[++i];
            haveFile = true;
        } else if (args[i].rfind("--def=", 0) == 0) {
            fileName = args[i].substr(6);
            haveFile = true;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (!haveFile || positional.empty()) return Fail(DecodeUsage);
    const std::string& heading = positional[0];

    TSmallIntArray data;
    for (size_t i = 1; i < positional.size(); ++i) {
        try {
            data.push_back(ByteStrToInt(positional[i]));
        } catch (const EConvertError& e) {
            return Fail(e.what(), false);
        }
    }

    TPrintedMemo memo(false);
    TDefinitionTables tables;
    TDefinitionSink sink;
    try {
        const TDefinitionLoadResult result = LoadDefinitionFile(fileName, memo, tables, &sink);
        // Every description kept by the load is a filed one, in file order.
        TDataDescription* found = nullptr;
        for (const auto& d : tables.Owned) {
            const int kind = d->EntryKind();
            if (kind != 0 && kind != 1 && kind != 7 && kind != 8) continue;
            if (d->EntryHeading() == heading || Latin1ToUtf8(d->EntryHeading()) == heading) {
                found = d.get();
                break;
            }
        }
        if (!found) {
            // A skipped entry says why it is not there.
            for (const TDefinitionProblem& p : result.Problems)
                if (p.Heading == heading || Latin1ToUtf8(p.Heading) == heading) return Fail(p.Text());
            return Fail("No entry with the heading \"" + heading + "\" in " + fileName, false);
        }
        const std::vector<std::string>& values = found->Decode(data, false);
        const std::vector<std::string>& names = found->RowNames();
        const std::vector<std::string>& units = found->RowUnits();
        for (size_t i = 0; i < values.size(); ++i) PrintLine(stdout, names[i] + "\t" + values[i] + "\t" + units[i]);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::fflush(stdout);
    return 0;
}
