// The dialogue a log records: its lines become a stream of bytes by direction, the
// stream becomes a wake-up and blocks, and a last pass checks counters, chains and answers.
#include <algorithm>
#include <functional>
#include <iterator>

#include "capture/Capture.h"

namespace Capture {

namespace {

std::string Hex(int b) {
    const char* d = "0123456789ABCDEF";
    return std::string{d[(b >> 4) & 15], d[b & 15]};
}

uint8_t Not(uint8_t b) { return static_cast<uint8_t>(0xFF - b); }

int32_t GapMs(int64_t from, int64_t to) {
    return from < 0 || to < from || to - from > 60000 ? -1 : static_cast<int32_t>(to - from);
}

// One thing the line did, in log order.
struct TEv {
    enum TKind { Byte, Timeout, FiveBaud, Note, Port, SendFailed } Kind = Byte;
    TDir Dir = TDir::Ecu;
    uint8_t Value = 0;
    int64_t Time = -1;
    int64_t Heard = -1;  // when the byte's frame had ended as the log saw it (a tester byte's echo)
    int Line = 0;
    int Echo = 0;  // tester bytes: 0 fine or not read, 1 missing, 2 wrong
    uint8_t EchoValue = 0;
    std::string Text;
};

std::vector<TEv> Stream(const TLogLines& lines, std::vector<TWarning>& warnings) {
    std::vector<TEv> out;
    const std::vector<TLogLine>& ls = lines.Lines;
    for (size_t k = 0; k < ls.size(); ++k) {
        const TLogLine& l = ls[k];
        TEv e;
        e.Time = l.TimeMs;
        e.Line = l.Number;
        switch (l.Kind) {
        case TLineKind::Header: break;
        case TLineKind::PortOpened:
        case TLineKind::PortClosed:
            e.Kind = TEv::Port;
            e.Text = l.Kind == TLineKind::PortOpened ? "port " + l.Text + " opened" : "port closed";
            out.push_back(e);
            break;
        case TLineKind::FiveBaud:
            e.Kind = TEv::FiveBaud;
            e.Value = l.Bytes.empty() ? 0 : l.Bytes[0];
            out.push_back(e);
            break;
        case TLineKind::Note:
            e.Kind = TEv::Note;
            e.Text = l.Text;
            out.push_back(e);
            break;
        case TLineKind::Echo:
            warnings.push_back({l.Number, "echo line without a send line before it"});
            break;
        case TLineKind::Send: {
            if (l.Failed) {
                e.Kind = TEv::SendFailed;
                e.Dir = TDir::Tester;
                out.push_back(e);
                if (k + 1 < ls.size() && ls[k + 1].Kind == TLineKind::Echo) ++k;
                break;
            }
            const TLogLine* echo = k + 1 < ls.size() && ls[k + 1].Kind == TLineKind::Echo ? &ls[k + 1] : nullptr;
            for (size_t b = 0; b < l.Bytes.size(); ++b) {
                TEv x = e;
                x.Dir = TDir::Tester;
                x.Value = l.Bytes[b];
                x.Heard = echo && !echo->Failed && echo->TimeMs >= 0 ? echo->TimeMs : l.TimeMs;
                if (echo) {
                    if (echo->Failed || b >= echo->Bytes.size()) {
                        x.Echo = 1;
                    } else if (echo->Bytes[b] != l.Bytes[b]) {
                        x.Echo = 2;
                        x.EchoValue = echo->Bytes[b];
                    }
                }
                out.push_back(x);
            }
            if (echo) ++k;
            break;
        }
        case TLineKind::Receive:
            for (uint8_t b : l.Bytes) {
                TEv x = e;
                x.Dir = TDir::Ecu;
                x.Value = b;
                x.Heard = l.TimeMs;
                out.push_back(x);
            }
            if (l.Failed) {
                e.Kind = TEv::Timeout;
                e.Text = l.ErrorWord.empty() ? "errTimeout" : l.ErrorWord;
                out.push_back(e);
            }
            break;
        }
    }
    return out;
}

class TBuilder {
public:
    // Which framing the log has used so far outlives one run: a run reads the events up to
    // limit, those after it are only looked at.
    TBuilder(const std::vector<TEv>& evs, TDialogue& d, int& decided71, int& decided81)
        : E(evs), D(d), Decided71(decided71), Decided81(decided81) {}

    void Run(size_t limit) {
        size_t i = 0;
        while (i < limit) {
            const TEv& e = E[i];
            switch (e.Kind) {
            case TEv::FiveBaud: i = WakeUp(i); break;
            case TEv::Byte: i = Block(i); break;
            default: {
                TItem it = Start(e, e.Kind == TEv::Port ? TItemKind::Port : TItemKind::Note);
                it.Text = e.Text;
                if (e.Kind == TEv::Timeout) Fault(it, e.Line, "time-out (" + e.Text + "): nothing received");
                if (e.Kind == TEv::SendFailed) Fault(it, e.Line, "write failed");
                if (e.Kind == TEv::Timeout) it.Text = "nothing received";
                if (e.Kind == TEv::SendFailed) it.Text = "send failed";
                D.Items.push_back(std::move(it));
                ++i;
            }
            }
        }
    }

private:
    const std::vector<TEv>& E;
    TDialogue& D;
    int& Decided71;
    int& Decided81;

    static TItem Start(const TEv& e, TItemKind kind) {
        TItem it;
        it.Kind = kind;
        it.Line = e.Line;
        it.TimeMs = e.Time;
        return it;
    }
    static void Fault(TItem& it, int line, std::string text) { it.Faults.push_back({line, std::move(text)}); }
    bool IsByte(size_t j, TDir dir) const { return j < E.size() && E[j].Kind == TEv::Byte && E[j].Dir == dir; }
    static TDir Other(TDir d) { return d == TDir::Tester ? TDir::Ecu : TDir::Tester; }

    static void EchoFault(TItem& it, const TEv& e) {
        if (e.Kind != TEv::Byte || e.Dir != TDir::Tester) return;
        if (e.Echo == 1) Fault(it, e.Line, "no echo of " + Hex(e.Value));
        if (e.Echo == 2) Fault(it, e.Line, "wrong echo " + Hex(e.EchoValue) + " of " + Hex(e.Value));
    }

    size_t WakeUp(size_t i) {
        TItem it = Start(E[i], TItemKind::WakeUp);
        it.Wake.Address = E[i].Value;
        ++i;
        if (IsByte(i, TDir::Ecu)) {
            it.Wake.Sync = E[i].Value;
            if (E[i].Value != 0x55) Fault(it, E[i].Line, "sync byte " + Hex(E[i].Value) + " instead of 55");
            ++i;
        } else {
            if (i < E.size() && E[i].Kind == TEv::Timeout) {
                Fault(it, E[i].Line, "no sync byte (time-out)");
                ++i;
            } else if (i >= E.size()) {
                Fault(it, it.Line, "the log ends before the sync byte");
                D.CutOff = true;
            } else {
                Fault(it, E[i].Line, "no sync byte");
            }
            D.Items.push_back(std::move(it));
            return i;
        }
        while (IsByte(i, TDir::Ecu) && it.Wake.KeyBytes.size() < 10) it.Wake.KeyBytes.push_back(E[i++].Value);
        if (i < E.size() && E[i].Kind == TEv::Timeout) {
            if (it.Wake.KeyBytes.empty()) Fault(it, E[i].Line, "no key bytes (time-out)");
            ++i;
        }
        if (it.Wake.KeyBytes.size() < 2) {
            if (i >= E.size() && it.Wake.KeyBytes.empty()) D.CutOff = true;
            if (!it.Wake.KeyBytes.empty() || i >= E.size())
                Fault(it, i < E.size() ? E[i].Line : it.Line,
                      std::to_string(it.Wake.KeyBytes.size()) + " key byte(s); at least 2 expected");
            D.Items.push_back(std::move(it));
            return i;
        }
        const uint8_t expected = Not(it.Wake.KeyBytes[1]);
        if (IsByte(i, TDir::Tester)) {
            it.Wake.Complement = E[i].Value;
            EchoFault(it, E[i]);
            if (E[i].Value != expected)
                Fault(it, E[i].Line, "complement " + Hex(E[i].Value) + " of key byte 2, expected " + Hex(expected));
            else
                it.Wake.Complete = E[i].Echo == 0;
            ++i;
        } else if (i >= E.size()) {
            Fault(it, it.Line, "the log ends before the complement of key byte 2");
            D.CutOff = true;
        } else {
            Fault(it, E[i].Line, "no complement of key byte 2");
            if (E[i].Kind == TEv::SendFailed) ++i;
        }
        D.Items.push_back(std::move(it));
        return i;
    }

    size_t Block(size_t i) {
        const TDir dir = E[i].Dir;
        bool kwp81 = false;
        if (IsByte(i + 1, Other(dir)) && E[i + 1].Value == Not(E[i].Value)) kwp81 = false;
        else if (IsByte(i + 1, dir)) kwp81 = true;
        else kwp81 = Decided81 > Decided71;
        return kwp81 ? Kwp81(i) : Kwp71(i);
    }

    // What the tester's notes told about the block being read.
    struct TRecords {
        std::vector<TTesterNote> Repeats;
        std::vector<size_t> Resent;  // bytes of raw that were the held 03 sent again
        bool Any = false;            // a note that tells which bytes were sent again
        bool Held = false;           // the byte just read got no complement on purpose
        bool EndBySilence = false;
        bool EndTaken = false;  // a held 03 taken as the end without waiting: the next answer checks it
        bool AskedAgain = false;
        std::string Refused;
    };

    size_t SkipNotes(size_t j) const {
        while (j < E.size() && E[j].Kind == TEv::Note) ++j;
        return j;
    }

    bool NoteAmong(size_t from, size_t to, TNoteKind kind) const {
        for (size_t k = from; k < to; ++k)
            if (ReadTesterNote(E[k].Text).Kind == kind) return true;
        return false;
    }

    // Takes the tester's notes from j on into the block: every note while the block goes
    // on (all), else only those about a block. A block taken back is an earlier one's.
    size_t TakeNotes(size_t j, TItem& it, TRecords& rec, bool all, size_t at) {
        for (; j < E.size() && E[j].Kind == TEv::Note; ++j) {
            const TTesterNote n = ReadTesterNote(E[j].Text);
            if (n.Kind == TNoteKind::TakenBack || (n.Kind == TNoteKind::Other && !all)) break;
            switch (n.Kind) {
            case TNoteKind::Repeat: rec.Repeats.push_back(n); rec.Any = true; break;
            case TNoteKind::Held:
                rec.Held = true;
                rec.Any = true;
                if (std::string_view(E[j].Text).find("taken as the block end") != std::string_view::npos) rec.EndTaken = true;
                break;
            case TNoteKind::HeldWasData: rec.Resent.push_back(at); rec.Any = true; break;
            case TNoteKind::HeldWasEnd: rec.EndBySilence = true; break;
            case TNoteKind::AskedAgain: rec.AskedAgain = true; break;
            case TNoteKind::Refused:
                if (rec.Refused.empty()) rec.Refused = E[j].Text;
                break;
            default: break;
            }
            it.Notes.push_back({E[j].Line, E[j].Text});
        }
        return j;
    }

    size_t Kwp71(size_t i) {
        const TDir dir = E[i].Dir;
        const bool ecu = dir == TDir::Ecu;
        TItem it = Start(E[i], TItemKind::Block);
        it.Block.Dir = dir;
        const size_t length = E[i].Value;
        std::vector<uint8_t> raw;
        std::vector<int> lines;
        std::vector<int32_t> gaps;
        TRecords rec;
        bool complemented = false;
        size_t j = i;
        for (;;) {
            const TEv& b = E[j];
            raw.push_back(b.Value);
            lines.push_back(b.Line);
            gaps.push_back(ecu && j > 0 && IsByte(j - 1, TDir::Tester) ? GapMs(E[j - 1].Heard, b.Heard) : -1);
            EchoFault(it, b);
            ++j;
            complemented = false;
            // The tester sends no byte twice, so its block ends with the announced count.
            if (!ecu && raw.size() == length + 1) break;
            // The tester's notes about a byte come before its complement.
            const size_t next = SkipNotes(j);
            const bool held = ecu && NoteAmong(j, next, TNoteKind::Held);
            const bool goesOn = (IsByte(next, Other(dir)) && E[next].Value == Not(b.Value)) || (held && IsByte(next, dir));
            j = TakeNotes(j, it, rec, goesOn, raw.size() - 1);
            if (!rec.Refused.empty()) break;
            if (rec.Held) {
                // No complement went out: the ECU sends the byte again, or it was the end.
                rec.Held = false;
                if (IsByte(j, dir) && !rec.EndBySilence) continue;
                break;
            }
            if (IsByte(j, Other(dir)) && E[j].Value == Not(b.Value)) {
                if (!ecu) gaps.back() = GapMs(b.Heard, E[j].Heard);
                EchoFault(it, E[j]);
                ++j;
                complemented = true;
                if (IsByte(SkipNotes(j), dir) && raw.size() < 600) {
                    j = TakeNotes(j, it, rec, true, raw.size() - 1);
                    continue;
                }
            }
            break;
        }
        // Notes about the whole block follow its end: repeats not told at once, a refusal.
        if (ecu) j = TakeNotes(j, it, rec, false, raw.size() - 1);

        // The ECU sends a byte again when it missed the tester's complement; the tester's
        // notes say which bytes those were. Without notes only the bytes themselves can.
        std::vector<bool> again(raw.size(), false);
        std::string unproven;
        if (ecu && rec.Any) {
            if (!FollowNotes(raw, rec, again)) unproven = "the tester's notes of bytes sent again do not fit the bytes";
        } else if (ecu && raw.size() > length + 1 && rec.Refused.empty()) {
            if (OnlyReading(raw, length, again)) {
                for (size_t k = 1; k < raw.size(); ++k) {
                    if (!again[k]) continue;
                    size_t offset = 0;
                    for (size_t m = 1; m < k; ++m) offset += again[m] ? 0 : 1;
                    Fault(it, lines[k], "byte " + Hex(raw[k]) + " repeated at offset " + std::to_string(offset));
                }
            } else {
                unproven = "its bytes allow more than one reading";
            }
        }
        std::vector<uint8_t> bytes;
        std::vector<int> byteLines;
        std::vector<int32_t> byteGaps;
        for (size_t k = 0; k < raw.size(); ++k) {
            if (again[k]) continue;
            bytes.push_back(raw[k]);
            byteLines.push_back(lines[k]);
            byteGaps.push_back(gaps[k]);
        }

        const std::string who = ecu ? "the tester" : "the ECU";
        if (bytes.size() == length + 1) {
            if (complemented && ecu)
                Fault(it, byteLines.back(), "the block end " + Hex(bytes.back()) + " was answered");
            if (bytes.back() != 0x03) Fault(it, byteLines.back(), "block end " + Hex(bytes.back()) + " instead of 03");
            it.Block.Complete = bytes.back() == 0x03;
        } else if (bytes.size() > length + 1 && rec.Refused.empty()) {
            Fault(it, byteLines.back(), std::to_string(bytes.size() - length - 1) + " byte(s) more than the length byte announces");
        } else if (!rec.Refused.empty()) {
            // The tester stopped reading on purpose; its note says why. A wrong end it refused the
            // block for is still the line's fault, where the bytes as the tester read them show it.
            if (rec.Refused.find("block end ") != std::string::npos && bytes.size() > length && bytes[length] != 0x03)
                Fault(it, byteLines[length], "block end " + Hex(bytes[length]) + " instead of 03");
        } else if (complemented) {
            const std::string where = "after " + std::to_string(bytes.size()) + " of " + std::to_string(length + 1) + " bytes";
            if (j < E.size() && E[j].Kind == TEv::Timeout) {
                Fault(it, E[j].Line, "time-out " + where);
                ++j;
            } else if (j >= E.size() && E[j - 1].Echo != 0) {
                // The tester gives up after an echo fault: nothing more is expected.
            } else if (j >= E.size()) {
                Fault(it, byteLines.back(), "the log ends " + where);
                D.CutOff = true;
            } else {
                Fault(it, E[j].Line, "block broken off " + where);
            }
        } else {
            const uint8_t b = raw.back();
            if (j < E.size() && E[j].Kind == TEv::Timeout) {
                Fault(it, E[j].Line, "no complement of " + Hex(b) + " from " + who + " (time-out)");
                ++j;
            } else if (IsByte(j, Other(dir))) {
                Fault(it, E[j].Line, "complement " + Hex(E[j].Value) + " of " + Hex(b) + ", expected " + Hex(Not(b)));
                EchoFault(it, E[j]);
                ++j;
            } else if (j >= E.size() && E[j - 1].Echo != 0) {
                // The tester gives up after an echo fault: nothing more is expected.
            } else if (j >= E.size()) {
                Fault(it, lines.back(), "the log ends before the complement of " + Hex(b));
                D.CutOff = true;
            } else {
                Fault(it, lines.back(), "no complement of " + Hex(b) + " from " + who);
            }
        }
        if (length < 3) Fault(it, lines.front(), "length byte " + Hex(static_cast<int>(length)) + " too small for a block");
        Fill(it, bytes, false);
        it.Block.Raw = std::move(raw);
        it.Block.GapsMs = std::move(byteGaps);
        it.Block.Provisional = rec.EndBySilence || rec.EndTaken;
        it.Block.AskedAgain = rec.AskedAgain;
        if (!rec.Refused.empty()) it.Block.NotTaken = "refused by the tester: " + rec.Refused;
        else if (!unproven.empty()) it.Block.NotTaken = unproven;
        if (!it.Block.NotTaken.empty()) it.Block.Data.clear();
        if (it.Block.Complete && length >= 3) ++Decided71;
        D.Items.push_back(std::move(it));
        return j;
    }

    // Marks the bytes the tester's notes name as sent again: a repeat note names the
    // offset in the block of the byte repeated and which repeat of it in a row it was.
    static bool FollowNotes(const std::vector<uint8_t>& raw, const TRecords& rec, std::vector<bool>& again) {
        std::vector<bool> used(rec.Repeats.size(), false);
        size_t last = 0;    // the byte of raw that the block took last
        size_t offset = 0;  // its offset in the block
        int run = 0;        // its repeats so far
        for (size_t k = 1; k < raw.size(); ++k) {
            bool repeat = std::find(rec.Resent.begin(), rec.Resent.end(), k) != rec.Resent.end();
            for (size_t r = 0; !repeat && r < rec.Repeats.size() && raw[k] == raw[last]; ++r) {
                const TTesterNote& n = rec.Repeats[r];
                if (used[r] || n.Value != raw[k] || n.Offset != static_cast<int>(offset) || n.Count != run + 1) continue;
                used[r] = true;
                repeat = true;
            }
            if (repeat) {
                again[k] = true;
                ++run;
            } else {
                last = k;
                ++offset;
                run = 0;
            }
        }
        return std::all_of(used.begin(), used.end(), [](bool u) { return u; });
    }

    // Without notes: each byte equal to the one before may be its repeat (at most three in
    // a row, none after the block end). The bytes prove the block when every reading that
    // meets the length byte's end gives the same block.
    static bool OnlyReading(const std::vector<uint8_t>& raw, size_t length, std::vector<bool>& again) {
        struct TState {
            std::vector<uint8_t> Bytes;
            int Run = 0;
            std::vector<bool> Again;
        };
        std::vector<TState> states{{{raw[0]}, 0, std::vector<bool>(raw.size(), false)}};
        for (size_t k = 1; k < raw.size(); ++k) {
            std::vector<TState> next;
            auto add = [&](TState&& s) {
                for (const TState& n : next)
                    if (n.Run == s.Run && n.Bytes == s.Bytes) return;
                next.push_back(std::move(s));
            };
            for (TState& s : states) {
                if (s.Bytes.size() > length) continue;  // nothing follows a block end
                if (raw[k] == s.Bytes.back() && s.Run < 3) {
                    TState r = s;
                    ++r.Run;
                    r.Again[k] = true;
                    add(std::move(r));
                }
                if (s.Bytes.size() < length || raw[k] == 0x03) {
                    s.Bytes.push_back(raw[k]);
                    s.Run = 0;
                    add(std::move(s));
                }
            }
            if (next.empty() || next.size() > 4096) return false;
            states = std::move(next);
        }
        const TState* found = nullptr;
        for (const TState& s : states) {
            if (s.Bytes.size() != length + 1) continue;
            if (found && found->Bytes != s.Bytes) return false;
            if (!found) found = &s;
        }
        if (!found) return false;
        again = found->Again;
        return true;
    }

    size_t Kwp81(size_t i) {
        const TDir dir = E[i].Dir;
        TItem it = Start(E[i], TItemKind::Block);
        it.Block.Dir = dir;
        it.Block.Kwp81 = true;
        const size_t length = E[i].Value;
        std::vector<uint8_t> raw{E[i].Value};
        const bool ecu = dir == TDir::Ecu;
        std::vector<int32_t> gaps{ecu && i > 0 && IsByte(i - 1, TDir::Tester) ? GapMs(E[i - 1].Heard, E[i].Heard) : -1};
        EchoFault(it, E[i]);
        int last = E[i].Line;
        size_t j = i + 1;
        while (raw.size() < length + 1 && IsByte(j, dir)) {
            EchoFault(it, E[j]);
            last = E[j].Line;
            gaps.push_back(ecu ? GapMs(E[j - 1].Heard, E[j].Heard) : -1);
            raw.push_back(E[j++].Value);
        }
        if (raw.size() < length + 1) {
            const std::string where = std::to_string(raw.size() - 1) + " of " + std::to_string(length) + " bytes after the length byte";
            if (j < E.size() && E[j].Kind == TEv::Timeout) {
                Fault(it, E[j].Line, "block cut short (time-out): " + where);
                ++j;
            } else if (j >= E.size()) {
                Fault(it, last, "the log ends: " + where);
                D.CutOff = true;
            } else {
                Fault(it, last, "block cut short: " + where);
            }
        } else {
            uint8_t sum = 0;
            for (size_t k = 0; k + 1 < raw.size(); ++k) sum = static_cast<uint8_t>(sum + raw[k]);
            if (sum != raw.back()) Fault(it, last, "checksum " + Hex(raw.back()) + ", expected " + Hex(sum));
            else it.Block.Complete = length >= 2;
        }
        if (length < 2) Fault(it, it.Line, "length byte " + Hex(static_cast<int>(length)) + " too small for a block");
        Fill(it, raw, true);
        it.Block.GapsMs = std::move(gaps);
        if (it.Block.Complete) ++Decided81;
        D.Items.push_back(std::move(it));
        return j;
    }

    static void Fill(TItem& it, const std::vector<uint8_t>& raw, bool kwp81) {
        TBlock& b = it.Block;
        b.Bytes = raw;
        const size_t length = raw[0];
        const size_t titleAt = kwp81 ? 1 : 2;
        if (!kwp81 && raw.size() > 1 && length >= 2) b.Counter = raw[1];
        if (raw.size() > titleAt && length > titleAt) b.Title = raw[titleAt];
        // The data run up to the last byte before the end (or checksum), as far as they came.
        const size_t stop = std::min(raw.size(), length);
        for (size_t k = titleAt + 1; k < stop; ++k) b.Data.push_back(raw[k]);
    }
};

// A block whose end silence told stands when no note takes it back; a note that takes a
// block back names the latest such block not yet taken back. One that nothing after it
// confirmed (the log ends, the ECU is woken again) is not taken either.
void SettleProvisional(std::vector<TItem>& items) {
    std::vector<TItem*> open;     // not taken back so far
    std::vector<TItem*> waiting;  // since the last block the ECU sent in step
    auto drop = [](TItem* it, std::string why) {
        it->Block.NotTaken = std::move(why);
        it->Block.Data.clear();
    };
    auto unconfirmed = [&] {
        for (TItem* it : waiting)
            if (it->Block.NotTaken.empty()) drop(it, "its end was told by silence and no later answer confirmed it");
        waiting.clear();
        open.clear();
    };
    for (TItem& it : items) {
        if (it.Kind == TItemKind::WakeUp || it.Kind == TItemKind::Port) {
            unconfirmed();
        } else if (it.Kind == TItemKind::Note && ReadTesterNote(it.Text).Kind == TNoteKind::TakenBack) {
            if (open.empty()) continue;
            drop(open.back(), "taken back by the tester: " + it.Text);
            open.pop_back();
        } else if (it.Kind == TItemKind::Block && it.Block.Dir == TDir::Ecu && it.Block.NotTaken.empty()) {
            if (it.Block.Provisional) {
                open.push_back(&it);
                waiting.push_back(&it);
            } else if (it.Block.Complete) {
                waiting.clear();
            }
        }
    }
    unconfirmed();
}

// Counters, chains and answers, across blocks.
// atEnd: the items end the log; else a wake-up or a port line follows them.
void CheckSequence(std::vector<TItem>& items, bool cutOff, bool atEnd) {
    int counter = -1;
    TItem* open = nullptr;  // a block that wants a block of the other side next
    std::string want;
    auto unanswered = [&] {
        if (open) open->Faults.push_back({open->Line, want});
        open = nullptr;
    };
    for (TItem& it : items) {
        if (it.Kind == TItemKind::WakeUp || it.Kind == TItemKind::Port) {
            unanswered();
            counter = -1;
            continue;
        }
        if (it.Kind != TItemKind::Block) continue;
        TBlock& b = it.Block;
        if (!b.Kwp81 && b.Counter >= 0) {
            if (counter >= 0 && b.Counter != ((counter + 1) & 0xFF))
                it.Faults.push_back({it.Line, "counter " + Hex(b.Counter) + ", expected " + Hex((counter + 1) & 0xFF)});
            counter = b.Counter;
        }
        if (open) {
            TItem* o = open;
            open = nullptr;
            if (o->Block.Dir == TDir::Ecu) {
                if (b.Dir == TDir::Ecu) o->Faults.push_back({o->Line, "chain broken: no acknowledge before the next ECU block"});
                else if (b.Title >= 0 && b.Title != 0x09)
                    it.Faults.push_back({it.Line, "chain broken: title " + Hex(b.Title) + " instead of the acknowledge"});
            } else if (b.Dir == TDir::Tester) {
                o->Faults.push_back({o->Line, "no answer from the ECU"});
            }
        }
        // A block that broke ends the exchange; nothing more is expected after it.
        if (!b.Complete) continue;
        if (b.Dir == TDir::Ecu && IsChainTitle(b.Title)) {
            open = &it;
            want = "chain broken: no acknowledge follows";
        } else if (b.Dir == TDir::Tester && b.Title != 0x06) {
            open = &it;
            want = "no answer from the ECU";
        }
    }
    if (!atEnd) unanswered();
    else if (open) open->Faults.push_back({open->Line, (cutOff || &items.back() == open ? "the log ends: " : "") + want});
}

}  // namespace

namespace {

// What a log's lines gave, batch by batch. The dialogue is built as far as a wake-up or a
// port line: nothing after one changes an item before it (a block is settled by the
// ECU's next answer or a note before the next wake-up), so those items are handed out
// and only the events since are held.
struct TLineEvents {
    std::vector<TWarning> StreamWarnings;
    std::vector<TEv> Evs;
    bool AnyLine = false;
    bool HeaderFirst = false;
    int FirstLine = 0;
    int LastLine = 0;
    bool LogLine = false;  // a line that is not a note
    std::function<void(TItem&&)> Sink;
    std::vector<TItem> Kept;  // the items when no sink takes them
    bool CutOff = false;
    int Decided71 = 0, Decided81 = 0;
    int K71 = 0, K81 = 0;
    size_t MostItems = 0;

    void Add(const TLogLines& lines) {
        if (lines.Lines.empty()) return;
        if (!AnyLine) {
            AnyLine = true;
            HeaderFirst = lines.Lines.front().Kind == TLineKind::Header;
            FirstLine = lines.Lines.front().Number;
        }
        LastLine = lines.Lines.back().Number;
        LogLine = LogLine || LooksLikeLog(lines);
        std::vector<TEv> evs = Stream(lines, StreamWarnings);
        if (Evs.empty()) Evs = std::move(evs);
        else Evs.insert(Evs.end(), std::make_move_iterator(evs.begin()), std::make_move_iterator(evs.end()));
        size_t cut = Evs.size();
        while (cut > 1 && Evs[cut - 1].Kind != TEv::FiveBaud && Evs[cut - 1].Kind != TEv::Port) --cut;
        if (cut > 1) Settle(cut - 1, false);
    }

    // Builds the items of the events before limit and hands them out; atEnd: the log ends there.
    void Settle(size_t limit, bool atEnd) {
        TDialogue d;
        TBuilder(Evs, d, Decided71, Decided81).Run(limit);
        Evs.erase(Evs.begin(), Evs.begin() + static_cast<std::ptrdiff_t>(limit));
        CutOff = CutOff || d.CutOff;
        MostItems = std::max(MostItems, d.Items.size());
        if (d.Items.empty()) return;
        SettleProvisional(d.Items);
        for (const TItem& it : d.Items)
            if (it.Kind == TItemKind::Block) (it.Block.Kwp81 ? K81 : K71)++;
        CheckSequence(d.Items, CutOff, atEnd);
        for (TItem& it : d.Items) {
            if (Sink) Sink(std::move(it));
            else Kept.push_back(std::move(it));
        }
    }

    TDialogue Build(std::vector<TWarning> lineWarnings) {
        TDialogue d;
        d.Warnings = std::move(lineWarnings);
        d.LogLines = LastLine;
        if (!LogLine) {
            d.Warnings.push_back({0, "not a communication log: no send, receive, echo, wake-up or port line in it"});
            return d;
        }
        if (!HeaderFirst) d.Warnings.push_back({FirstLine, "no header line first: the log may be cut at its start"});
        d.Warnings.insert(d.Warnings.end(), StreamWarnings.begin(), StreamWarnings.end());
        Settle(Evs.size(), true);
        Evs = {};
        d.Items = std::move(Kept);
        d.Kwp81 = K81 > K71;
        d.CutOff = CutOff;
        return d;
    }
};

}  // namespace

TDialogue ReadDialogue(const TLogLines& lines) {
    TLineEvents e;
    e.Add(lines);
    return e.Build(lines.Warnings);
}

struct TDialogueReader::TState {
    TLogLineReader Lines;
    TLineEvents Events;
    size_t MostHeld = 0;
    bool Finished = false;

    // The lines read so far become events; a send line stays while its echo line may follow.
    void Take(bool last) {
        std::vector<TLogLine>& held = Lines.Lines().Lines;
        MostHeld = std::max(MostHeld, held.size());
        const size_t keep = !last && !held.empty() && held.back().Kind == TLineKind::Send ? 1 : 0;
        if (held.size() == keep) return;
        TLogLines batch;
        batch.Lines.assign(std::make_move_iterator(held.begin()), std::make_move_iterator(held.end() - keep));
        held.erase(held.begin(), held.end() - keep);
        Events.Add(batch);
    }
};

TDialogueReader::TDialogueReader() : S(std::make_unique<TState>()) {}
TDialogueReader::TDialogueReader(std::function<void(TItem&&)> sink) : S(std::make_unique<TState>()) {
    S->Events.Sink = std::move(sink);
}
TDialogueReader::~TDialogueReader() = default;

void TDialogueReader::Feed(std::string_view piece) {
    while (!piece.empty()) {
        const size_t held = S->Lines.Lines().Lines.size();
        piece.remove_prefix(S->Lines.Feed(piece, held < BatchLines ? BatchLines : held + 1));
        if (S->Lines.Lines().Lines.size() >= BatchLines) S->Take(false);
    }
}

TDialogue TDialogueReader::Finish() {
    S->Finished = true;
    S->Lines.Finish();
    S->Take(true);
    return S->Events.Build(std::move(S->Lines.Lines().Warnings));
}

bool TDialogueReader::LooksLikeLog() const { return S->Events.LogLine; }

size_t TDialogueReader::MostLinesHeld() const { return S->MostHeld; }

size_t TDialogueReader::MostItemsHeld() const { return S->Events.MostItems; }

TDialogue ReadDialogue(std::string_view text) {
    TDialogueReader r;
    r.Feed(text);
    return r.Finish();
}

namespace {

bool Has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A whole number at the front of s; -1 when there is none.
int NumberAt(std::string_view& s) {
    int n = 0;
    size_t k = 0;
    for (; k < s.size() && k < 6 && s[k] >= '0' && s[k] <= '9'; ++k) n = n * 10 + (s[k] - '0');
    if (k == 0) return -1;
    s.remove_prefix(k);
    return n;
}

int HexByteAt(std::string_view s) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (s.size() < 2 || digit(s[0]) < 0 || digit(s[1]) < 0) return -1;
    return digit(s[0]) * 16 + digit(s[1]);
}

}  // namespace

TTesterNote ReadTesterNote(std::string_view text) {
    TTesterNote n;
    if (Has(text, "taken back") || Has(text, "may have been data")) {
        n.Kind = TNoteKind::TakenBack;
    } else if (text.rfind("byte ", 0) == 0 && Has(text, " repeated at offset ")) {
        // "byte 12 repeated at offset 3 (1 of 3)"
        std::string_view rest = text.substr(text.find(" repeated at offset ") + 20);
        const int offset = NumberAt(rest);
        int count = -1;
        if (rest.rfind(" (", 0) == 0) {
            rest.remove_prefix(2);
            count = NumberAt(rest);
        }
        const int value = HexByteAt(text.substr(5));
        if (value >= 0 && offset >= 0 && count > 0) {
            n.Kind = TNoteKind::Repeat;
            n.Value = value;
            n.Offset = offset;
            n.Count = count;
        }
    } else if (text.rfind("error ", 0) == 0 || Has(text, "repeated more than") || Has(text, "block not taken")) {
        n.Kind = TNoteKind::Refused;
    } else if (Has(text, "may be data or the block end")) {
        n.Kind = TNoteKind::Held;
    } else if (Has(text, "came again without a complement")) {
        n.Kind = TNoteKind::HeldWasData;
    } else if (Has(text, "did not come again")) {
        n.Kind = TNoteKind::HeldWasEnd;
    } else if (Has(text, "came again: a repeat or an equal byte")) {
        n.Kind = TNoteKind::MayRepeat;
    } else if (Has(text, "block end told by silence")) {
        n.Kind = TNoteKind::SilenceCheck;
    } else if (Has(text, "first request refused")) {
        n.Kind = TNoteKind::AskedAgain;
    } else if (text.rfind("complement pause raised", 0) == 0) {
        n.Kind = TNoteKind::PauseRaised;
    }
    return n;
}

bool IsChainTitle(int title) { return title == 0xF4 || title == 0xF6 || title == 0xFC; }

std::string RequestName(int title) {
    switch (title) {
    case 0x00: return "read identification";
    case 0x01: return "read RAM";
    case 0x03: return "read ROM";
    case 0x05: return "clear fault codes";
    case 0x06: return "end of communication";
    case 0x07: return "read fault codes";
    case 0x08: return "read ADC channel";
    case 0x09: return "acknowledge";
    case 0x12: return "read snapshot";
    case 0x19: return "read EEPROM";
    case 0x21: return "adaptation read";
    case 0x22: return "adaptation test";
    case 0x2A: return "adaptation save";
    case 0x2B: return "login";
    default: return {};
    }
}

std::string AnswerName(int title) {
    switch (title) {
    case 0x09: return "acknowledge";
    case 0x0A: return "error";
    case 0xEF: return "EEPROM content";
    case 0xF4: return "more to follow";
    case 0xF6: return "identification text";
    case 0xFB: return "value";
    case 0xFC: return "fault codes";
    case 0xFD: return "ROM content";
    case 0xFE: return "RAM content";
    default: return {};
    }
}

}  // namespace Capture
