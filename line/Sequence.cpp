#include "line/Sequence.h"

namespace {
bool IsByte(int32_t v) { return v >= 0 && v <= 255; }
bool Carries(uint8_t kind) { return kind >= 1 && kind <= 3; }
}  // namespace

TSequence::TSequence(int32_t title, std::unique_ptr<TSmallIntArray> data) {
    if (IsByte(title)) {
        Title = title;
        Data = std::move(data);
    }
}

TSequence::TSequence(int32_t title, int16_t b0, int16_t b1, int16_t b2, int16_t b3) {
    if (!IsByte(title)) return;
    Title = title;
    if (!IsByte(b0)) return;
    Data = std::make_unique<TSmallIntArray>();
    for (int16_t b : {b0, b1, b2, b3}) {
        if (!IsByte(b)) break;
        Data->push_back(b);
    }
}

TSequenceList::TSequenceList(std::unique_ptr<TSequence> sequence) { Items.push_back(std::move(sequence)); }

TSequenceList::TSequenceList(int32_t title, std::unique_ptr<TSmallIntArray> data) {
    Items.push_back(std::make_unique<TSequence>(title, std::move(data)));
}

TSequenceList::TSequenceList(int32_t title, int16_t b0, int16_t b1, int16_t b2) {
    Items.push_back(std::make_unique<TSequence>(title, b0, b1, b2, int16_t(-1)));
}

TSequence* TSequenceList::Item(int i) const {
    if (i < 0 || i >= Count()) return nullptr;
    return Items[static_cast<size_t>(i)].get();
}

TSequenceObject::TSequenceObject(uint8_t kind) : Kind(kind) {}

TSequenceObject::TSequenceObject(std::unique_ptr<TSequenceList> list, uint8_t kind) : Kind(kind) {
    if (Carries(kind)) Requests = std::move(list);
}

TSequenceObject::TSequenceObject(std::unique_ptr<TSequence> sequence, uint8_t kind) : Kind(kind) {
    if (Carries(kind)) Requests = std::make_unique<TSequenceList>(std::move(sequence));
}

TSequenceObject::TSequenceObject(int32_t title, std::unique_ptr<TSmallIntArray> data, uint8_t kind)
    : Kind(kind) {
    if (Carries(kind)) Requests = std::make_unique<TSequenceList>(title, std::move(data));
}

TSequenceObject::~TSequenceObject() {
    Responses.reset();
    Requests.reset();
}

void TSequenceObject::AddRequest(std::unique_ptr<TSequence> sequence) {
    if (!Requests) Requests = std::make_unique<TSequenceList>();
    Requests->Add(std::move(sequence));
}

void TSequenceObject::AddResponse(std::unique_ptr<TSequence> sequence) {
    if (!Responses) Responses = std::make_unique<TSequenceList>();
    Responses->Add(std::move(sequence));
}

int TSequenceObject::RequestCount() const { return Requests ? Requests->Count() : 0; }
int TSequenceObject::ResponseCount() const { return Responses ? Responses->Count() : 0; }
TSequence* TSequenceObject::Request(int i) const { return Requests ? Requests->Item(i) : nullptr; }
TSequence* TSequenceObject::Response(int i) const { return Responses ? Responses->Item(i) : nullptr; }

int32_t TSequenceObject::RequestTitle(int i) const {
    const TSequence* s = Request(i);
    return s ? s->Title : -1;
}

int32_t TSequenceObject::ResponseTitle(int i) const {
    const TSequence* s = Response(i);
    return s ? s->Title : -1;
}

const TSmallIntArray* TSequenceObject::RequestData(int i) const {
    const TSequence* s = Request(i);
    return s ? s->Data.get() : nullptr;
}

const TSmallIntArray* TSequenceObject::ResponseData(int i) const {
    const TSequence* s = Response(i);
    return s ? s->Data.get() : nullptr;
}

int TSequenceObject::RequestDataCount(int i) const {
    const TSmallIntArray* d = RequestData(i);
    return d ? static_cast<int>(d->size()) : 0;
}

int TSequenceObject::ResponseDataCount(int i) const {
    const TSmallIntArray* d = ResponseData(i);
    return d ? static_cast<int>(d->size()) : 0;
}

void TSequenceObject::SetResponseTimeStamp(int i, int32_t t) {
    if (TSequence* s = Response(i)) s->SetTimeStamp(t);
}
