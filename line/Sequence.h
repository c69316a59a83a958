// Request objects: a request and, once answered, its result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Common.h"

class TDataDescription;
// The grid that shows a decoded answer; the front end defines what it is.
class TValueGrid;

// One block: title (0..255, -1 invalid), data bytes, and on a request item what
// the window needs to decode the paired answer.
class TSequence {
public:
    TSequence(int32_t title, std::unique_ptr<TSmallIntArray> data);
    TSequence(int32_t title, int16_t b0, int16_t b1, int16_t b2, int16_t b3);
    void SetTimeStamp(int32_t t) { TimeStamp = t; }

    int32_t Title = -1;
    std::unique_ptr<TSmallIntArray> Data;  // null when the block has no data
    int32_t TimeStamp = 0;
    TDataDescription* Description = nullptr;  // borrowed
    TValueGrid* Grid = nullptr;               // borrowed
    std::string Marker;
};

// An owning list of blocks; an item may be null.
class TSequenceList {
public:
    TSequenceList() = default;
    explicit TSequenceList(std::unique_ptr<TSequence> sequence);
    TSequenceList(int32_t title, std::unique_ptr<TSmallIntArray> data);
    TSequenceList(int32_t title, int16_t b0, int16_t b1, int16_t b2);

    int Count() const { return static_cast<int>(Items.size()); }
    TSequence* Item(int i) const;  // null outside 0..Count()-1
    void Add(std::unique_ptr<TSequence> sequence) { Items.push_back(std::move(sequence)); }

    std::vector<std::unique_ptr<TSequence>> Items;
};

class TSequenceObject {
public:
    explicit TSequenceObject(uint8_t kind);
    TSequenceObject(std::unique_ptr<TSequenceList> list, uint8_t kind);
    TSequenceObject(std::unique_ptr<TSequence> sequence, uint8_t kind);
    TSequenceObject(int32_t title, std::unique_ptr<TSmallIntArray> data, uint8_t kind);
    virtual ~TSequenceObject();

    void AddRequest(std::unique_ptr<TSequence> sequence);
    void AddResponse(std::unique_ptr<TSequence> sequence);
    int RequestCount() const;
    int ResponseCount() const;
    bool HasRequests() const { return Requests != nullptr; }
    TSequence* Request(int i) const;
    TSequence* Response(int i) const;
    int32_t RequestTitle(int i) const;
    int32_t ResponseTitle(int i) const;
    const TSmallIntArray* RequestData(int i) const;
    const TSmallIntArray* ResponseData(int i) const;
    int RequestDataCount(int i) const;
    int ResponseDataCount(int i) const;
    uint8_t GetKind() const { return Kind; }
    void SetResponseTimeStamp(int i, int32_t t);

    std::unique_ptr<TSequenceList> Requests;
    std::unique_ptr<TSequenceList> Responses;
    uint8_t Kind;
    // Set by the protocol when the exchange or the end of communication did not complete.
    bool Failed = false;
};
