// The dialogue of a communication log told block by block, for people (text lines) or
// tools (one JSON object per line). Texts are Latin-1 like every ECU text; the JSON
// lines are UTF-8.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/Capture.h"

struct TDefinitionTables;

struct TExplainCount {
    int Blocks = 0;
    int Faults = 0;
};

// tables: a loaded definition file, or null; ADC and RAM answers whose request matches
// one of its entries get their decoded rows.
std::vector<std::string> ExplainText(const Capture::TDialogue& dialogue, const TDefinitionTables* tables,
                                     TExplainCount* count = nullptr);
std::vector<std::string> ExplainJsonLines(const Capture::TDialogue& dialogue, const TDefinitionTables* tables,
                                          TExplainCount* count = nullptr);

class TExplainWalker;

// The same told item by item as a log is read: the warnings (known at the log's end, shown
// first), each item as it is settled, then the end.
class TExplainStream {
public:
    TExplainStream(bool json, const TDefinitionTables* tables, TExplainCount* count = nullptr);
    ~TExplainStream();
    void Warnings(const Capture::TDialogue& dialogue, std::vector<std::string>& out) const;
    void Item(const Capture::TItem& item, std::vector<std::string>& out);
    void End(const Capture::TDialogue& dialogue, std::vector<std::string>& out) const;

private:
    bool Json;
    const TDefinitionTables* Tables;
    std::unique_ptr<TExplainWalker> Walker;
};
