// What the window and the command line both show: the memo account of finished
// requests, and the fill of a value grid. Qt-free.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Common.h"
#include "base/ValueGrid.h"
#include "session/FaultCodes.h"

class TTesterSession;

class TIso9141Thread;
class TSequenceObject;
class TDataDescription;


// Memo lines of one finished request object (request lines, response lines, pair by pair).
// The grid step runs between pairs: marked pairs are decoded into their grids.
// An error raised while decoding passes out after the lines written so far.
void PresentObject(const TSequenceObject& object, TDebugMemo& memo, const TFaultCodeNames* names = nullptr);

// Called for every object taken from the result queue once its presentation has ended,
// also when a decoding error ends it (before the error passes out), and before the
// object is destroyed.
using TPresentedHandler = std::function<void(const TSequenceObject&)>;

// Drains the thread's result queue, presenting and destroying each object (NewDataEvent).
// A decoding error passes out once the failing object is destroyed; the objects still
// waiting stay queued for the next call.
void PresentResults(TIso9141Thread& thread, TDebugMemo& memo,
                    const TPresentedHandler& onPresented = {}, const TFaultCodeNames* names = nullptr);

// The same for the thread of a tester session.
void PresentResults(TTesterSession& session, TDebugMemo& memo, const TPresentedHandler& onPresented = {},
                    const TFaultCodeNames* names = nullptr);

// The same loop over any source of finished objects: take() gives the oldest one, or
// null when none is waiting.
using TResultSource = std::function<std::unique_ptr<TSequenceObject>()>;
void PresentFrom(const TResultSource& take, TDebugMemo& memo, const TPresentedHandler& onPresented = {},
                 const TFaultCodeNames* names = nullptr);

// The lines of one pair, as PresentObject writes them (texts in Latin-1).
std::vector<std::string> RequestLines(int32_t requestTitle, const TSmallIntArray* requestData);
// failed: the object's exchange did not complete (a stop whose end block was not taken).
std::vector<std::string> ResponseLines(int32_t requestTitle, int32_t responseTitle,
                                       const TSmallIntArray* responseData, bool failed = false,
                                       const TFaultCodeNames* names = nullptr);
// With names, a code that has an entry gets its heading on the "DTC:" line and the entry's
// rows, decoded from the four bytes after the code, below the code's own lines.
std::vector<std::string> FaultCodeLines(const TSmallIntArray* data, const TFaultCodeNames* names = nullptr);
// One line per answer block of a request the tool has no button for (a raw block, an
// actuator test, parametric data): "answer 0x0A refused", "answer 0xEC: 01 16 82 08".
std::vector<std::string> AnswerLines(const TSequenceObject& object);
// The answer title a read service expects (RAM 0xFE, ROM 0xFD, ADC 0xFB, EEPROM 0xEF);
// -1 for a request title without a fixed answer.
int32_t ExpectedAnswerTitle(int32_t requestTitle);
// The number of data bytes a read asks for: the count byte of a RAM, ROM or EEPROM read,
// 2 for an ADC channel; -1 for a request that does not fix it.
int32_t AskedAnswerLength(int32_t requestTitle, const TSmallIntArray* requestData);
// Answer i of an object, against its request. The one rule every front end follows before
// it shows, decodes or logs a value: the answer has data, the title the request expects
// (any, for a request without a fixed answer), and no more data bytes than the read
// asked for. An answer longer than asked is not the answer to this request as sent.
struct TAnswerCheck {
    bool Valid = false;    // a value may be shown, decoded, logged
    bool TooLong = false;  // the expected title, but more data bytes than asked
    size_t Got = 0;        // data bytes received
    int32_t Asked = -1;    // data bytes asked for, -1 when not fixed
    std::string TooLongText() const;  // "8 bytes where 6 were asked"
};
TAnswerCheck CheckAnswer(const TSequenceObject& object, int i);
// Whether any pair of the object has an answer longer than asked: the exchange failed.
bool HasTooLongAnswer(const TSequenceObject& object);
// What a grid row shows for an answer longer than asked.
inline constexpr char kTooLongAnswer[] = "not valid: answer longer than asked";
// Marks a request of live data: its pairs write no memo lines (polling would flood the
// memo) and the grid step leaves them to the poller.
inline constexpr char kLiveDataMarker[] = "LiveData";
// Marks a request whose job tells the memo itself (a dump from the Memory dialog: one line
// for the whole range, not one per block); its pairs write no memo lines.
inline constexpr char kQuietMarker[] = "Quiet";
// What a grid row shows when its request got no answer of the expected title.
inline constexpr char kNoValidAnswer[] = "no valid answer";
// Decodes response i into the grid of request i when request i asks for it. An answer of
// another title, one without data, or none at all fills the rows with kNoValidAnswer; one
// longer than asked with kTooLongAnswer.
void GridStep(const TSequenceObject& object, int i);

// Text helpers of the presentation.
std::string ByteListText(const TSmallIntArray* data);  // "10 00 3A " (each followed by a blank)
std::string FaultTypeText(int lowBits);                  // "Open circuit" ... "unknown"
// One character per data byte (its Latin-1 code), zero bytes left out.
std::string CharactersText(const TSmallIntArray* data, bool reversed);
