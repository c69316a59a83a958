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

// Folds a dialogue's items into a model one by one, as the reader settles them: the first
// wake-up with a sync byte and key bytes, then every request and how it was answered.
class TModelFolder {
public:
    explicit TModelFolder(TEcuModel m) : M(std::move(m)) {}

    void Item(const Capture::TItem& it) {
        using namespace Capture;
        if (!Woken) {
            if (it.Kind != TItemKind::WakeUp || it.Wake.KeyBytes.size() < 2 || it.Wake.Sync != 0x55) return;
            Woken = true;
            M.Name = "captured ECU";
            M.Address = static_cast<uint8_t>(it.Wake.Address);
            M.KeyBytes = it.Wake.KeyBytes;
            M.CapturedOnly = true;
            M.CapturedAnswers.clear();
            M.Identification.clear();
            M.CapturedGaps.clear();
            M.RefuseFirstRequest = false;
            M.Timing = FastestEcuTiming(M.Timing);
            return;
        }
        if (it.Kind == TItemKind::WakeUp) {
            Finish();
            return;
        }
        if (it.Kind != TItemKind::Block) return;
        const TBlock& b = it.Block;
        KeepGaps(b);
        if (b.Dir == TDir::Tester && b.Title == 0x09 && b.Complete) return;
        if (b.Dir == TDir::Tester) {
            Finish();
            Identified = true;
            if (b.Title < 0 || b.Title == 0x06 || !b.Complete) return;
            Request = TitleAndData(b);
            RequestLine = it.Line;
            return;
        }
        // A block the tester did not take is no answer of the ECU's.
        if (!b.Complete || b.Title < 0 || !b.NotTaken.empty()) {
            Broken = true;
            return;
        }
        if (!Identified) {
            if (b.Title == 0xF6) M.Identification.emplace_back(b.Data.begin(), b.Data.end());
            if (M.Identification.size() == 1 && b.Counter >= 0) M.FirstBlockCounter = static_cast<uint8_t>(b.Counter);
            return;
        }
        if (b.AskedAgain && Answer.empty()) {
            // The ECU refuses the first request of a session; the tester asked it again.
            M.RefuseFirstRequest = true;
            return;
        }
        // After an answer that announces nothing more, a block answers an acknowledge
        // (a keep-alive, a check of the dialogue), not the request.
        if (!Answer.empty() && !Capture::IsChainTitle(Answer.back()[0])) return;
        if (!Request.empty()) Answer.push_back(TitleAndData(b));
    }

    // The model once the reader has finished; the dialogue's warnings come before the model's own.
    TEcuModel Model(Capture::TDialogueReader& reader, const Capture::TDialogue& d, std::vector<std::string>& warnings) {
        using namespace Capture;
        if (!reader.LooksLikeLog()) throw EOrlavexError("not a communication log (Iso9141.log)");
        for (const TWarning& w : d.Warnings)
            warnings.push_back((w.Line > 0 ? "line " + std::to_string(w.Line) + ": " : std::string()) + w.Text);
        if (!Woken) throw EOrlavexError("the log holds no wake-up with a sync byte and key bytes");
        Finish();
        M.Framing = d.Kwp81 ? TEcuFraming::Kwp81 : TEcuFraming::Kwp71;
        warnings.insert(warnings.end(), Warnings.begin(), Warnings.end());
        return std::move(M);
    }

private:
    TEcuModel M;
    std::vector<std::string> Warnings;
    bool Woken = false;
    bool Identified = false;
    std::vector<uint8_t> Request;  // title and data of the request being answered
    std::vector<std::vector<uint8_t>> Answer;
    bool Broken = false;
    int RequestLine = 0;

    void KeepGaps(const Capture::TBlock& b) {
        using namespace Capture;
        if (!b.Complete || b.Title < 0 || !b.NotTaken.empty() || std::none_of(b.GapsMs.begin(), b.GapsMs.end(), [](int32_t g) { return g >= 0; }))
            return;
        const bool ecu = b.Dir == TDir::Ecu;
        const std::vector<uint8_t> block = ecu ? TitleAndData(b) : b.Bytes;
        for (TEcuCapturedGaps& g : M.CapturedGaps)
            if (g.Ecu == ecu && g.Block == block) {
                g.Gaps.push_back(b.GapsMs);
                return;
            }
        M.CapturedGaps.push_back({ecu, block, {b.GapsMs}});
    }

    void Finish() {
        if (!Request.empty() && !Answer.empty() && !Broken) {
            TEcuCapturedAnswer* entry = nullptr;
            for (TEcuCapturedAnswer& c : M.CapturedAnswers)
                if (c.Request == Request) entry = &c;
            if (!entry) {
                M.CapturedAnswers.push_back({Request, {}});
                entry = &M.CapturedAnswers.back();
            } else if (entry->Answers.back() != Answer) {
                Warnings.push_back("line " + std::to_string(RequestLine) + ": request " + HexList(Request) +
                                   " answered differently than before; the answers are given in turn");
            }
            entry->Answers.push_back(Answer);
        } else if (!Request.empty() && Broken) {
            Warnings.push_back("line " + std::to_string(RequestLine) + ": request " + HexList(Request) +
                               " has no sound answer in the log; left out");
        }
        Request.clear();
        Answer.clear();
        Broken = false;
    }
};

}  // namespace

TEcuModel ModelFromCapture(const std::string& logText, TEcuModel m, std::vector<std::string>& warnings) {
    TModelFolder fold(std::move(m));
    Capture::TDialogueReader reader([&](Capture::TItem&& it) { fold.Item(it); });
    reader.Feed(logText);
    const Capture::TDialogue d = reader.Finish();
    return fold.Model(reader, d, warnings);
}

TEcuModel LoadCaptureFile(const std::string& path, TEcuModel base, std::vector<std::string>& warnings) {
    // Read as it comes: each item is folded into the model once it is settled.
    TModelFolder fold(std::move(base));
    Capture::TDialogueReader reader([&](Capture::TItem&& it) { fold.Item(it); });
    ReadBoundedFilePieces(path, Capture::MaxLogBytes, "Cannot open capture",
                          [&](std::string_view piece) { reader.Feed(piece); });
    const Capture::TDialogue d = reader.Finish();
    try {
        return fold.Model(reader, d, warnings);
    } catch (const EOrlavexError& e) {
        throw EOrlavexError(path + ": " + e.what());
    }
}
