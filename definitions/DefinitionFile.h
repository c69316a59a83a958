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

// Loads fileName as the "Load Definition File" button does; memo lines go to memo.
// A faulty file throws (EOrlavexError family) after what came before stays loaded.
void LoadDefinitionFile(const std::string& fileName, TDebugMemo& memo, TDefinitionTables& tables,
                        TDefinitionSink* sink);
