// The dialogue of a communication log told block by block, for people (text lines) or
// tools (one JSON object per line). Texts are Latin-1 like every ECU text; the JSON
// lines are UTF-8.
#pragma once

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
