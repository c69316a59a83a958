// What the window and the command line both show: the memo account of finished
// requests, and the fill of a value grid. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "line/Common.h"

class TIso9141Thread;
class TSequenceObject;
class TDataDescription;

// A grid of decoded values (name, value, unit); the front end draws it.
class TValueGrid {
public:
    virtual ~TValueGrid() = default;
    virtual void Fill(const std::vector<std::string>& names, const std::vector<std::string>& values,
                      const std::vector<std::string>& units) = 0;
};

// Memo lines of one finished request object (request lines, response lines, pair by pair).
// The grid step runs between pairs: marked pairs are decoded into their grids.
// An error raised while decoding passes out after the lines written so far.
void PresentObject(const TSequenceObject& object, TDebugMemo& memo);

// Drains the thread's result queue, presenting and destroying each object (NewDataEvent).
void PresentResults(TIso9141Thread& thread, TDebugMemo& memo);

// Text helpers of the presentation.
std::string ByteListText(const TSmallIntArray* data);  // "10 00 3A " (each followed by a blank)
std::string FaultTypeText(int lowBits);                  // "Open circuit" ... "unknown"
