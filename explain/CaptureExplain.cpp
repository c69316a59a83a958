#include "explain/CaptureExplain.h"

#include <nlohmann/json.hpp>

#include "base/Common.h"
#include "base/Latin1.h"
#include "definitions/DefinitionFile.h"
#include "session/Presentation.h"

using namespace Capture;
using nlohmann::ordered_json;

namespace {

std::string HexList(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) s += (s.empty() ? "" : " ") + HexText(b);
    return s;
}

TSmallIntArray Cells(const std::vector<uint8_t>& bytes) {
    TSmallIntArray a;
    for (uint8_t b : bytes) a.push_back(static_cast<int16_t>(b));
    return a;
}

// The entry of the definition file that the request asked for: an ADC channel by its
// number, a RAM cell by address and size.
TDataDescription* EntryFor(const TBlock& request, const TDefinitionTables* tables) {
    if (!tables) return nullptr;
    if (request.Title == 0x08 && request.Data.size() == 1) {
        for (TDataDescription* d : tables->AdcDescriptions)
            if (d && d->EntryId() == request.Data[0]) return d;
    }
    if (request.Title == 0x01 && request.Data.size() == 3) {
        const int address = request.Data[1] * 256 + request.Data[2];
        for (TDataDescription* d : tables->RamDescriptions)
            if (d && d->EntryId() == address && d->TotalBytes() == request.Data[0]) return d;
    }
    return nullptr;
}

struct TRow {
    std::string Name, Value, Unit;
};

// The live session's rule: an answer with more data than the read asked for is not the
// answer to that request, and none of its values is shown. Empty when the answer may be used.
std::string TooLongAnswer(const TBlock& answer, const TBlock* request) {
    if (!request || answer.Dir != TDir::Ecu || answer.Title != ExpectedAnswerTitle(request->Title)) return {};
    const TSmallIntArray requestData = Cells(request->Data);
    TAnswerCheck check;
    check.Asked = AskedAnswerLength(request->Title, &requestData);
    check.Got = answer.Data.size();
    if (check.Asked < 0 || check.Got <= static_cast<size_t>(check.Asked)) return {};
    return "answer longer than asked: " + check.TooLongText() + "; not shown";
}

std::vector<TRow> Rows(const TBlock& answer, const TBlock* request, const TDefinitionTables* tables, std::string& entry,
                       std::string& error) {
    std::vector<TRow> rows;
    if (!request || answer.Dir != TDir::Ecu || answer.Data.empty() || !answer.Complete || !answer.NotTaken.empty())
        return rows;
    TDataDescription* d = EntryFor(*request, tables);
    if (!d) return rows;
    entry = d->EntryHeading();
    if (!TooLongAnswer(answer, request).empty()) return rows;
    try {
        const std::vector<std::string>& values = d->Decode(Cells(answer.Data), false);
        for (size_t i = 0; i < values.size(); ++i)
            rows.push_back({i < d->RowNames().size() ? d->RowNames()[i] : "", values[i],
                            i < d->RowUnits().size() ? d->RowUnits()[i] : ""});
    } catch (const std::exception& e) {
        error = e.what();
    }
    return rows;
}

std::string Service(const TBlock& b) {
    const std::string name = b.Dir == TDir::Tester ? RequestName(b.Title) : AnswerName(b.Title);
    return name.empty() ? "unknown title" : name;
}

}  // namespace

// Walks the items in order, one at a time: the time since the last item and the request
// an ECU block answers (a copy: the items before may be gone).
class TExplainWalker {
public:
    explicit TExplainWalker(TExplainCount* c) : Count(c) {}

    template <class F> void Step(const TItem& it, F f) {
        const int64_t delta = it.TimeMs >= 0 && Last >= 0 ? it.TimeMs - Last : -1;
        if (it.TimeMs >= 0 && it.Kind != TItemKind::Note) Last = it.TimeMs;
        if (it.Kind == TItemKind::WakeUp) HasRequest = false;
        const TBlock* pairs = nullptr;
        if (it.Kind == TItemKind::Block) {
            if (Count) ++Count->Blocks;
            if (it.Block.Dir == TDir::Tester && it.Block.Title != 0x09) {
                Request = it.Block;
                HasRequest = true;
            }
            if (it.Block.Dir == TDir::Ecu && HasRequest) pairs = &Request;
        }
        if (Count) Count->Faults += static_cast<int>(it.Faults.size());
        f(it, delta, pairs);
    }

private:
    TExplainCount* Count;
    int64_t Last = -1;
    TBlock Request;
    bool HasRequest = false;
};

namespace {

void TextItem(const TItem& it, int64_t delta, const TBlock* request, const TDefinitionTables* tables,
              std::vector<std::string>& out) {
        std::string head = it.TimeMs >= 0 ? std::to_string(it.TimeMs) + " ms" : "-";
        if (delta >= 0) head += " (+" + std::to_string(delta) + ")";
        head = std::string(std::max<int>(0, 18 - static_cast<int>(head.size())), ' ') + head + "  ";
        switch (it.Kind) {
        case TItemKind::WakeUp: {
            std::string s = head + "wake-up: address " + HexText(static_cast<uint32_t>(it.Wake.Address));
            if (it.Wake.Sync >= 0) s += ", sync " + HexText(static_cast<uint32_t>(it.Wake.Sync));
            if (!it.Wake.KeyBytes.empty()) s += ", key bytes " + HexList(it.Wake.KeyBytes);
            if (it.Wake.Complement >= 0) s += ", complement " + HexText(static_cast<uint32_t>(it.Wake.Complement));
            out.push_back(s);
            break;
        }
        case TItemKind::Block: {
            const TBlock& b = it.Block;
            std::string s = head + (b.Dir == TDir::Tester ? "tester > " : "ECU    < ");
            if (b.Kwp81) s += "(KWP81) ";
            else s += "#" + (b.Counter >= 0 ? HexText(static_cast<uint32_t>(b.Counter)) : std::string("--")) + " ";
            if (b.Title >= 0) s += HexText(static_cast<uint32_t>(b.Title)) + " " + Service(b);
            else s += "no title";
            const std::string indent(22, ' ');
            if (!b.NotTaken.empty()) {
                // Nothing of a block the tester did not take is a value: only what the line carried.
                out.push_back(s + ", not taken; on the line: " + HexList(b.Raw));
                out.push_back(indent + "not taken: " + b.NotTaken);
            } else {
                if (!b.Data.empty()) s += ": " + HexList(b.Data);
                out.push_back(s);
                // A block cut short was not taken either: its bytes, but no value from them.
                const std::string tooLong = TooLongAnswer(b, request);
                if (!tooLong.empty()) out.push_back(indent + tooLong);
                if (b.Dir == TDir::Ecu && b.Title >= 0 && b.Complete && tooLong.empty()) {
                    const TSmallIntArray data = Cells(b.Data);
                    if (b.Title == 0xF6 || b.Title == 0xFC || b.Title == 0xFB)
                        for (const std::string& l :
                             ResponseLines(request ? request->Title : -1, b.Title, &data, false,
                                           tables ? &tables->DtcDescriptions : nullptr))
                            out.push_back(indent + l);
                }
                std::string entry, error;
                for (const TRow& r : Rows(b, request, tables, entry, error))
                    out.push_back(indent + entry + ": " + r.Name + " = " + r.Value + (r.Unit.empty() ? "" : " " + r.Unit));
                if (!error.empty()) out.push_back(indent + entry + ": cannot decode: " + error);
            }
            break;
        }
        case TItemKind::Port: out.push_back(head + it.Text); break;
        case TItemKind::Note: out.push_back(head + "note: " + it.Text); break;
        }
        // What the tester noted about the block: its own decisions, not faults.
        for (const TFault& n : it.Notes)
            out.push_back(std::string(20, ' ') + "- line " + std::to_string(n.Line) + ": " + n.Text);
        for (const TFault& f : it.Faults)
            out.push_back(std::string(20, ' ') + "! line " + std::to_string(f.Line) + ": " + f.Text);
}

std::string JsonText(const std::string& latin1) { return Latin1ToUtf8(latin1); }

void JsonItem(const TItem& it, int64_t delta, const TBlock* request, const TDefinitionTables* tables,
              std::vector<std::string>& out) {
    auto text = JsonText;
        ordered_json j;
        j["line"] = it.Line;
        j["time"] = it.TimeMs;
        if (delta >= 0) j["delta"] = delta;
        switch (it.Kind) {
        case TItemKind::WakeUp:
            j["kind"] = "wakeup";
            j["address"] = HexText(static_cast<uint32_t>(it.Wake.Address));
            if (it.Wake.Sync >= 0) j["sync"] = HexText(static_cast<uint32_t>(it.Wake.Sync));
            j["keyBytes"] = HexList(it.Wake.KeyBytes);
            if (it.Wake.Complement >= 0) j["complement"] = HexText(static_cast<uint32_t>(it.Wake.Complement));
            break;
        case TItemKind::Block: {
            const TBlock& b = it.Block;
            j["kind"] = "block";
            j["dir"] = b.Dir == TDir::Tester ? "tester" : "ecu";
            j["framing"] = b.Kwp81 ? "KWP81" : "KWP71";
            if (b.Counter >= 0) j["counter"] = HexText(static_cast<uint32_t>(b.Counter));
            if (b.Title >= 0) {
                j["title"] = HexText(static_cast<uint32_t>(b.Title));
                j["service"] = Service(b);
            }
            j["data"] = HexList(b.Data);
            j["complete"] = b.Complete;
            j["taken"] = b.NotTaken.empty();
            if (!b.NotTaken.empty()) {
                j["notTaken"] = text(b.NotTaken);
                j["raw"] = HexList(b.Raw);
            }
            if (const std::string tooLong = TooLongAnswer(b, request); !tooLong.empty()) j["notShown"] = text(tooLong);
            std::string entry, error;
            const std::vector<TRow> rows = Rows(b, request, tables, entry, error);
            if (!rows.empty() || !error.empty()) {
                j["entry"] = text(entry);
                ordered_json rs = ordered_json::array();
                for (const TRow& r : rows) rs.push_back({{"name", text(r.Name)}, {"value", text(r.Value)}, {"unit", text(r.Unit)}});
                j["rows"] = rs;
                if (!error.empty()) j["decodeError"] = text(error);
            }
            break;
        }
        case TItemKind::Port:
            j["kind"] = "port";
            j["text"] = text(it.Text);
            break;
        case TItemKind::Note:
            j["kind"] = "note";
            j["text"] = text(it.Text);
            break;
        }
        if (it.Kind == TItemKind::Block) {
            ordered_json ns = ordered_json::array();
            for (const TFault& n : it.Notes) ns.push_back({{"line", n.Line}, {"text", text(n.Text)}});
            j["notes"] = ns;
        }
        ordered_json fs = ordered_json::array();
        for (const TFault& f : it.Faults) fs.push_back({{"line", f.Line}, {"text", text(f.Text)}});
        j["faults"] = fs;
        out.push_back(j.dump());
}

}  // namespace

TExplainStream::TExplainStream(bool json, const TDefinitionTables* tables, TExplainCount* count)
    : Json(json), Tables(tables), Walker(std::make_unique<TExplainWalker>(count)) {}
TExplainStream::~TExplainStream() = default;

void TExplainStream::Warnings(const TDialogue& d, std::vector<std::string>& out) const {
    for (const TWarning& w : d.Warnings) {
        if (!Json) {
            out.push_back("warning: " + (w.Line > 0 ? "line " + std::to_string(w.Line) + ": " : std::string()) + w.Text);
            continue;
        }
        ordered_json j;
        j["kind"] = "warning";
        j["line"] = w.Line;
        j["text"] = JsonText(w.Text);
        out.push_back(j.dump());
    }
}

void TExplainStream::Item(const TItem& it, std::vector<std::string>& out) {
    Walker->Step(it, [&](const TItem& i, int64_t delta, const TBlock* request) {
        (Json ? JsonItem : TextItem)(i, delta, request, Tables, out);
    });
}

void TExplainStream::End(const TDialogue& d, std::vector<std::string>& out) const {
    if (!Json) {
        if (d.CutOff) out.push_back("the log ends in the middle of an exchange");
        return;
    }
    ordered_json end;
    end["kind"] = "end";
    end["framing"] = d.Kwp81 ? "KWP81" : "KWP71";
    end["cutOff"] = d.CutOff;
    end["lines"] = d.LogLines;
    out.push_back(end.dump());
}

namespace {

std::vector<std::string> Explain(bool json, const TDialogue& d, const TDefinitionTables* tables, TExplainCount* count) {
    TExplainStream x(json, tables, count);
    std::vector<std::string> out;
    x.Warnings(d, out);
    for (const TItem& it : d.Items) x.Item(it, out);
    x.End(d, out);
    return out;
}

}  // namespace

std::vector<std::string> ExplainText(const TDialogue& d, const TDefinitionTables* tables, TExplainCount* count) {
    return Explain(false, d, tables, count);
}

std::vector<std::string> ExplainJsonLines(const TDialogue& d, const TDefinitionTables* tables, TExplainCount* count) {
    return Explain(true, d, tables, count);
}
