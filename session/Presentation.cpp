#include "session/Presentation.h"

#include <algorithm>
#include <memory>

#include "definitions/DataDescription.h"
#include "line/Iso9141Thread.h"
#include "line/Sequence.h"
#include "session/TesterSession.h"

namespace {

const char* const kDataWithDestination = "DataWithDestination";

bool HasData(const TSmallIntArray* data) { return data != nullptr && !data->empty(); }

// Data cells hold byte values; the mask keeps a stray cell from printing as a long number.
uint32_t ByteOf(int16_t cell) { return static_cast<uint32_t>(cell) & 0xFFu; }

std::string ByteListOrEmpty(const TSmallIntArray* data) {
    return HasData(data) ? ByteListText(data) : std::string("empty");
}

// The label of a read's answer line, as ResponseLines writes it.
const char* AnswerLabel(int32_t responseTitle) {
    switch (responseTitle) {
        case 0xEF: return "EEPROM  section ";
        case 0xFB: return "Value";
        case 0xFD: return "ROM";
        case 0xFE: return "RAM";
        default: return "Answer";
    }
}

}  // namespace

std::string ByteListText(const TSmallIntArray* data) {
    std::string text;
    if (data == nullptr) return text;
    for (int16_t cell : *data) {
        text += HexText(ByteOf(cell));
        text += ' ';
    }
    return text;
}

std::string FaultTypeText(int lowBits) {
    switch (lowBits) {
        case 1: return "Open circuit";
        case 2: return "Short circuit at GND";
        case 3: return "Short circuit at V batt";
        case 4: return "Open/Short circuit at GND";
        case 5: return "Open/Short circuit at V batt";
        case 6: return "Too low value";
        case 7: return "Too high value";
        case 8: return "Constant value";
        case 9: return "Plausibility";
        default: return "unknown";
    }
}

std::string CharactersText(const TSmallIntArray* data, bool reversed) {
    std::string text;
    if (data == nullptr) return text;
    for (int16_t cell : *data) {
        uint32_t b = ByteOf(cell);
        if (b != 0) text += static_cast<char>(b);
    }
    if (reversed) text.assign(text.rbegin(), text.rend());
    return text;
}

std::vector<std::string> RequestLines(int32_t requestTitle, const TSmallIntArray* requestData) {
    switch (requestTitle) {
        case -1: return {"", "ID after 5baud init: "};
        case 0x00: return {"", "Read identification :"};
        case 0x01: return {"", "Read RAM : " + ByteListOrEmpty(requestData)};
        case 0x05: return {"", "Clear diagnostic faultcodes :"};
        case 0x06: return {"", "Stop connection to ECU :"};
        case 0x07: return {"", "Read diagnostic faultcodes :"};
        case 0x08: {
            std::string line = "Read ADC channel ";
            if (HasData(requestData)) line += "0x" + HexText(ByteOf((*requestData)[0]));
            return {"", line + " :"};
        }
        case 0x09: return {};
        default: return {"", "Request: 0x" + HexText(static_cast<uint32_t>(requestTitle))};
    }
}

std::vector<std::string> FaultCodeLines(const TSmallIntArray* data, const TFaultCodeNames* names) {
    std::vector<std::string> lines;
    std::string received = "Bytes received:";
    if (data != nullptr) {
        for (int16_t cell : *data) received += " " + HexText(ByteOf(cell));
    }
    lines.push_back(received);
    if (data == nullptr) return lines;
    const TFaultCodeBlock block = DecodeFaultCodes(data, names);
    if (block.NoneStored) lines.push_back("No faultcodes");
    for (const TFaultCodeRow& row : block.Rows) {
        std::string codeLine = "DTC: 0x" + HexText(row.Code) + " = " + std::to_string(row.Code);
        if (FaultCodeEntry(names, row.Code) != nullptr) codeLine += " " + row.Name;
        lines.push_back(codeLine);
        lines.push_back("  state : " + std::to_string(row.State()));
        lines.push_back("  type : 0x" + HexText(static_cast<uint32_t>(row.Type())) + " " + FaultTypeText(row.Type()));
        lines.push_back("  condition1 : 0x" + HexText(row.Condition1));
        lines.push_back("  condition2 : 0x" + HexText(row.Condition2));
        lines.push_back("  counter : 0x" + HexText(row.Counter));
        for (const std::string& detail : row.Details) lines.push_back("  " + detail);
    }
    return lines;
}

std::vector<std::string> ResponseLines(int32_t requestTitle, int32_t responseTitle,
                                       const TSmallIntArray* responseData, bool failed,
                                       const TFaultCodeNames* names) {
    const TSmallIntArray* d = responseData;
    switch (responseTitle) {
        case -1:
            if (requestTitle != 0x06) return {"no data received"};
            return {failed ? "ERROR, end of communication not confirmed" : "OK, no response received"};
        case 0x09:
            if (requestTitle == 0x09) return {};
            return {"OK"};
        case 0x0A: return {"ERROR"};
        case 0xEF: return {"EEPROM  section  : " + ByteListOrEmpty(d)};
        case 0xF6:
            return {"ID : " + (HasData(d) ? CharactersText(d, false) : std::string("empty")) + " , " +
                    CharactersText(d, true)};
        case 0xFB:
            if (d != nullptr && d->size() >= 2) {
                uint32_t value = 256u * ByteOf((*d)[0]) + ByteOf((*d)[1]);
                return {"Value : 0x" + HexText(value)};
            }
            return {"Value : no data"};
        case 0xFC: return FaultCodeLines(d, names);
        case 0xFD: return {"ROM : " + ByteListOrEmpty(d)};
        case 0xFE: return {"RAM : " + ByteListOrEmpty(d)};
        default: {
            std::vector<std::string> lines{"New Data, ServiceID : " +
                                           HexText(static_cast<uint32_t>(responseTitle))};
            if (d != nullptr) {
                for (int16_t cell : *d) lines.push_back(HexText(ByteOf(cell)));
            }
            return lines;
        }
    }
}

int32_t ExpectedAnswerTitle(int32_t requestTitle) {
    switch (requestTitle) {
        case 0x01: return 0xFE;
        case 0x03: return 0xFD;
        case 0x08: return 0xFB;
        case 0x19: return 0xEF;
        default: return -1;
    }
}

int32_t AskedAnswerLength(int32_t requestTitle, const TSmallIntArray* requestData) {
    switch (requestTitle) {
        case 0x01:
        case 0x03:
        case 0x19: return HasData(requestData) ? static_cast<int32_t>(ByteOf((*requestData)[0])) : -1;
        case 0x08: return 2;
        default: return -1;
    }
}

std::string TAnswerCheck::TooLongText() const {
    return std::to_string(Got) + " bytes where " + std::to_string(Asked) + " were asked";
}

TAnswerCheck CheckAnswer(const TSequenceObject& object, int i) {
    TAnswerCheck check;
    const TSmallIntArray* d = object.ResponseData(i);
    const int32_t requestTitle = object.RequestTitle(i);
    const int32_t expected = ExpectedAnswerTitle(requestTitle);
    const int32_t title = object.ResponseTitle(i);
    check.Got = d != nullptr ? d->size() : 0;
    if (expected >= 0 && title == expected) {
        check.Asked = AskedAnswerLength(requestTitle, object.RequestData(i));
        check.TooLong = check.Asked >= 0 && check.Got > static_cast<size_t>(check.Asked);
    }
    check.Valid = HasData(d) && (expected < 0 || title == expected) && !check.TooLong;
    return check;
}

bool HasTooLongAnswer(const TSequenceObject& object) {
    for (int i = 0; i < object.ResponseCount(); ++i) {
        if (CheckAnswer(object, i).TooLong) return true;
    }
    return false;
}

void GridStep(const TSequenceObject& object, int i) {
    const TSequence* request = object.Request(i);
    if (request == nullptr || request->Marker != kDataWithDestination) return;
    if (request->Description == nullptr) return;
    const TSmallIntArray* d = object.ResponseData(i);
    const TAnswerCheck check = CheckAnswer(object, i);
    if (!check.Valid) {
        // A refusal, another title, an answer longer than asked or none at all: the rows
        // must not go on showing an older reading as if it were this one.
        if (request->Grid != nullptr) {
            const std::vector<std::string>& names = request->Description->RowNames();
            request->Grid->Fill(names,
                                std::vector<std::string>(names.size(), check.TooLong ? kTooLongAnswer : kNoValidAnswer),
                                std::vector<std::string>(names.size()));
        }
        return;
    }
    const std::vector<std::string>& values = request->Description->Decode(*d, false);
    if (request->Grid != nullptr) {
        request->Grid->Fill(request->Description->RowNames(), values, request->Description->RowUnits());
    }
}

std::vector<std::string> AnswerLines(const TSequenceObject& object) {
    std::vector<std::string> lines;
    for (int i = 0; i < object.ResponseCount(); ++i) {
        const int32_t title = object.ResponseTitle(i);
        if (title < 0) {
            lines.push_back("no answer");
            continue;
        }
        std::vector<uint8_t> bytes;
        if (const TSmallIntArray* d = object.ResponseData(i)) {
            for (int16_t cell : *d) bytes.push_back(static_cast<uint8_t>(cell & 0xFF));
        }
        std::string line = "answer 0x" + HexText(static_cast<uint32_t>(title & 0xFF));
        if (title == 0x09) line += " acknowledge";
        else if (title == 0x0A) line += " refused";
        if (const TAnswerCheck check = CheckAnswer(object, i); check.TooLong)
            line += ": ERROR " + check.TooLongText() + "; not shown";
        else if (!bytes.empty())
            line += ": " + HexBytes(bytes);
        lines.push_back(line);
    }
    return lines;
}

void PresentObject(const TSequenceObject& object, TDebugMemo& memo, const TFaultCodeNames* names) {
    int n = std::max(object.RequestCount(), object.ResponseCount());
    for (int i = 0; i < n; ++i) {
        const TSequence* request = object.Request(i);
        if (request != nullptr && (request->Marker == kLiveDataMarker || request->Marker == kQuietMarker)) continue;
        int32_t requestTitle = object.RequestTitle(i);
        for (const std::string& line : RequestLines(requestTitle, object.RequestData(i))) memo.Append(line);
        if (const TAnswerCheck check = CheckAnswer(object, i); check.TooLong) {
            memo.Append(std::string(AnswerLabel(object.ResponseTitle(i))) + " : ERROR " + check.TooLongText() +
                        "; not shown");
        } else {
            for (const std::string& line :
                 ResponseLines(requestTitle, object.ResponseTitle(i), object.ResponseData(i), object.Failed, names)) {
                memo.Append(line);
            }
        }
        GridStep(object, i);
    }
}

void PresentFrom(const TResultSource& take, TDebugMemo& memo, const TPresentedHandler& onPresented,
                 const TFaultCodeNames* names) {
    for (;;) {
        std::unique_ptr<TSequenceObject> object = take();
        if (!object) return;
        try {
            PresentObject(*object, memo, names);
        } catch (...) {
            // The object is destroyed on the way out; the rest waits for the next call.
            if (onPresented) onPresented(*object);
            throw;
        }
        if (onPresented) onPresented(*object);
    }
}

void PresentResults(TIso9141Thread& thread, TDebugMemo& memo, const TPresentedHandler& onPresented,
                    const TFaultCodeNames* names) {
    PresentFrom(
        [&thread]() -> std::unique_ptr<TSequenceObject> {
            if (thread.ResultCount() <= 0) return nullptr;
            return thread.TakeResult();
        },
        memo, onPresented, names);
}

void PresentResults(TTesterSession& session, TDebugMemo& memo, const TPresentedHandler& onPresented,
                    const TFaultCodeNames* names) {
    PresentResults(session.Thread(), memo, onPresented, names);
}
