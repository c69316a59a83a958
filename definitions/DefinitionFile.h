// Loading a definition file into the description tables, text lists and selectors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "definitions/DataDescription.h"
#include "base/Common.h"

// The tables a load fills. Slots hold borrowed pointers (null for an empty slot);
// every description ever loaded stays owned here, since a request still queued
// may refer to one.
struct TDefinitionTables {
    std::vector<TDataDescription*> IdDescriptions = std::vector<TDataDescription*>(16);
    std::vector<TDataDescription*> RamDescriptions = std::vector<TDataDescription*>(256);
    std::vector<TDataDescription*> DtcDescriptions = std::vector<TDataDescription*>(256);
    std::vector<TDataDescription*> AdcDescriptions = std::vector<TDataDescription*>(16);
    TTextLists TextLists;
    std::vector<std::unique_ptr<TDataDescription>> Owned;
    // Actuators the file names (#actuator lines), in file order.
    struct TActuator {
        int32_t Number = 0;  // 0 to 255
        std::string Name;    // Latin-1
    };
    std::vector<TActuator> Actuators;
};

// What a load changes in the front end besides the tables.
class TDefinitionSink {
public:
    virtual ~TDefinitionSink() = default;
    virtual void ClearSelectors() {}
    virtual void SetBaudRateText(const std::string& text) { (void)text; }
    virtual void SetEcuAddressText(const std::string& text) { (void)text; }
    virtual void SetComplementPauseText(const std::string& text) { (void)text; }
    virtual void AddRamItem(const std::string& heading, TDataDescription* d) { (void)heading; (void)d; }
    virtual void AddAdcItem(const std::string& heading, TDataDescription* d) { (void)heading; (void)d; }
    virtual void SelectFirstItems() {}
    virtual void AddActuator(int32_t number, const std::string& name) { (void)number; (void)name; }
};

// A bad entry or directive line: where it is and what is wrong.
struct TDefinitionProblem {
    std::string FileName;
    int FirstLine = 0;     // 1-based
    int LastLine = 0;      // differs from FirstLine for an entry over several lines
    std::string Heading;   // the entry's heading, or the directive's name ("#list")
    bool Directive = false;
    std::string Message;   // what is wrong, and whether the entry was skipped
    // "file:12: entry "Gear": '0x4G' is not a valid integer value; entry skipped"
    std::string Text() const;
};

struct TDefinitionLoadResult {
    std::vector<TDefinitionProblem> Problems;
};

// Loads fileName as the "Load Definition File" button does; memo lines go to memo.
// A bad entry or directive line is skipped (or kept marked ERROR, as the file rules
// say) and goes to memo and the result as a problem; the rest of the file loads.
// Only a file that cannot be read throws (EFOpenError).
TDefinitionLoadResult LoadDefinitionFile(const std::string& fileName, TDebugMemo& memo,
                                         TDefinitionTables& tables, TDefinitionSink* sink);
