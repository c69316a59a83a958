// A model from a captured dialogue: the ECU of a communication log, answering every
// request the log holds as it was answered there.
#include <algorithm>

#include "base/Common.h"
#include "base/FileRead.h"
#include "capture/Capture.h"
#include "sim/EcuModel.h"

namespace {

std::string HexList(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) s += (s.empty() ? "" : " ") + HexText(b);
    return s;
}

std::vector<uint8_t> TitleAndData(const Capture::TBlock& b) {
    std::vector<uint8_t> v(b.Data.size() + 1);
    v[0] = static_cast<uint8_t>(b.Title);
    std::copy(b.Data.begin(), b.Data.end(), v.begin() + 1);
    return v;
}

// The model of the dialogue a reader was given.
TEcuModel ModelFromRead(Capture::TDialogueReader& reader, TEcuModel m, std::vector<std::string>& warnings) {
    using namespace Capture;
    const TDialogue d = reader.Finish();
    if (!reader.LooksLikeLog()) throw EOrlavexError("not a communication log (Iso9141.log)");
    for (const TWarning& w : d.Warnings)
        warnings.push_back((w.Line > 0 ? "line " + std::to_string(w.Line) + ": " : std::string()) + w.Text);

    const TItem* wake = nullptr;
    for (const TItem& it : d.Items)
        if (it.Kind == TItemKind::WakeUp && it.Wake.KeyBytes.size() >= 2 && it.Wake.Sync == 0x55) {
            wake = &it;
            break;
        }
    if (!wake) throw EOrlavexError("the log holds no wake-up with a sync byte and key bytes");
    m.Name = "captured ECU";
    m.Address = static_cast<uint8_t>(wake->Wake.Address);
    m.KeyBytes = wake->Wake.KeyBytes;
    m.Framing = d.Kwp81 ? TEcuFraming::Kwp81 : TEcuFraming::Kwp71;
    m.CapturedOnly = true;
    m.CapturedAnswers.clear();
    m.Identification.clear();
    m.CapturedGaps.clear();
    m.RefuseFirstRequest = false;
    m.Timing = FastestEcuTiming(m.Timing);
    auto keepGaps = [&](const TBlock& b) {
        if (!b.Complete || b.Title < 0 || !b.NotTaken.empty() || std::none_of(b.GapsMs.begin(), b.GapsMs.end(), [](int32_t g) { return g >= 0; }))
            return;
        const bool ecu = b.Dir == TDir::Ecu;
        const std::vector<uint8_t> block = ecu ? TitleAndData(b) : b.Bytes;
        for (TEcuCapturedGaps& g : m.CapturedGaps)
            if (g.Ecu == ecu && g.Block == block) {
                g.Gaps.push_back(b.GapsMs);
                return;
            }
        m.CapturedGaps.push_back({ecu, block, {b.GapsMs}});
    };

    // The identification: the ECU's blocks after the wake-up, up to the first request.
    bool identified = false;
    std::vector<uint8_t> request;  // title and data of the request being answered
    std::vector<std::vector<uint8_t>> answer;
    bool broken = false;
    int requestLine = 0;
    auto finish = [&] {
        if (!request.empty() && !answer.empty() && !broken) {
            TEcuCapturedAnswer* entry = nullptr;
            for (TEcuCapturedAnswer& c : m.CapturedAnswers)
                if (c.Request == request) entry = &c;
            if (!entry) {
                m.CapturedAnswers.push_back({request, {}});
                entry = &m.CapturedAnswers.back();
            } else if (entry->Answers.back() != answer) {
                warnings.push_back("line " + std::to_string(requestLine) + ": request " + HexList(request) +
                                   " answered differently than before; the answers are given in turn");
            }
            entry->Answers.push_back(answer);
        } else if (!request.empty() && broken) {
            warnings.push_back("line " + std::to_string(requestLine) + ": request " + HexList(request) +
                               " has no sound answer in the log; left out");
        }
        request.clear();
        answer.clear();
        broken = false;
    };
    for (const TItem& it : d.Items) {
        if (&it < wake) continue;
        if (it.Kind == TItemKind::WakeUp) {
            finish();
            continue;
        }
        if (it.Kind != TItemKind::Block) continue;
        const TBlock& b = it.Block;
        keepGaps(b);
        if (b.Dir == TDir::Tester && b.Title == 0x09 && b.Complete) continue;
        if (b.Dir == TDir::Tester) {
            finish();
            identified = true;
            if (b.Title < 0 || b.Title == 0x06 || !b.Complete) continue;
            request = TitleAndData(b);
            requestLine = it.Line;
            continue;
        }
        // A block the tester did not take is no answer of the ECU's.
        if (!b.Complete || b.Title < 0 || !b.NotTaken.empty()) {
            broken = true;
            continue;
        }
        if (!identified) {
            if (b.Title == 0xF6) m.Identification.emplace_back(b.Data.begin(), b.Data.end());
            if (m.Identification.size() == 1 && b.Counter >= 0) m.FirstBlockCounter = static_cast<uint8_t>(b.Counter);
            continue;
        }
        if (b.AskedAgain && answer.empty()) {
            // The ECU refuses the first request of a session; the tester asked it again.
            m.RefuseFirstRequest = true;
            continue;
        }
        // After an answer that announces nothing more, a block answers an acknowledge
        // (a keep-alive, a check of the dialogue), not the request.
        if (!answer.empty() && !IsChainTitle(answer.back()[0])) continue;
        if (!request.empty()) answer.push_back(TitleAndData(b));
    }
    finish();
    return m;
}

}  // namespace

TEcuModel ModelFromCapture(const std::string& logText, TEcuModel m, std::vector<std::string>& warnings) {
    Capture::TDialogueReader reader;
    reader.Feed(logText);
    return ModelFromRead(reader, std::move(m), warnings);
}

TEcuModel LoadCaptureFile(const std::string& path, TEcuModel base, std::vector<std::string>& warnings) {
    // Read as it comes: a long log is never held whole, only its dialogue.
    Capture::TDialogueReader reader;
    ReadBoundedFilePieces(path, Capture::MaxLogBytes, "Cannot open capture",
                          [&](std::string_view piece) { reader.Feed(piece); });
    try {
        return ModelFromRead(reader, std::move(base), warnings);
    } catch (const EOrlavexError& e) {
        throw EOrlavexError(path + ": " + e.what());
    }
}
