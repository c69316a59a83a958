// The lines of a communication log, one by one; what is not a log line becomes a warning.
#include <algorithm>
#include <charconv>

#include "capture/Capture.h"

namespace Capture {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool ByteWord(std::string_view w, uint8_t& b) {
    if (w.size() != 2) return false;
    const int h = HexDigit(w[0]), l = HexDigit(w[1]);
    if (h < 0 || l < 0) return false;
    b = static_cast<uint8_t>(h * 16 + l);
    return true;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Printable excerpt of a bad line for a warning.
std::string Excerpt(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, 40)) {
        const auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7F ? c : '?';
    }
    if (s.size() > 40) out += "...";
    return out;
}

class TReader {
public:
    TLogLines Out;
    int Dropped = 0;

    void Warn(int line, std::string text) {
        if (Out.Warnings.size() < MaxWarnings) Out.Warnings.push_back({line, std::move(text)});
        else ++Dropped;
    }

    void Bad(int number, std::string_view line, const std::string& why) {
        ++Out.Unreadable;
        Warn(number, why + ": \"" + Excerpt(line) + "\"");
    }

    // The byte words of a list; "nothing/error" marks a failed operation. False when a
    // word is neither.
    bool ByteList(std::string_view rest, TLogLine& l, bool echo) {
        std::vector<std::string_view> words = Words(rest);
        if (echo && !words.empty() && (words.back() == "OK" || words.back() == "error")) {
            l.EchoOk = words.back() == "OK";
            words.pop_back();
        }
        for (std::string_view w : words) {
            uint8_t b = 0;
            if (w == "nothing/error") l.Failed = true;
            else if (ByteWord(w, b)) l.Bytes.push_back(b);
            else return false;
        }
        return true;
    }

    void Line(int number, std::string_view s) {
        if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
        if (s.empty()) return;
        if (s.size() > MaxLineLength) return Bad(number, s, "line too long for a log line");
        TLogLine l;
        l.Number = number;
        if (StartsWith(s, "Log file")) {
            l.Kind = TLineKind::Header;
            l.Text = std::string(s);
            Out.Lines.push_back(std::move(l));
            return;
        }
        size_t i = 0;
        if (StartsWith(s, "------")) {
            i = 6;
        } else {
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            if (i == 0) return Bad(number, s, "not a log line (no time stamp)");
            int64_t t = 0;
            const auto r = std::from_chars(s.data(), s.data() + i, t);
            if (r.ec != std::errc()) return Bad(number, s, "time stamp out of range");
            l.TimeMs = t;
        }
        std::string_view rest = s.substr(i);
        if (rest.empty() || rest[0] != ' ') return Bad(number, s, "not a log line (no text after the time stamp)");
        // The receive line's error word comes before "rcvd:".
        std::string_view word = rest.substr(1);
        for (std::string_view e : {"errTimeout", "errWait", "errOverlap"}) {
            if (StartsWith(word, e)) {
                l.ErrorWord = std::string(e);
                word = word.substr(e.size());
                while (!word.empty() && word[0] == ' ') word.remove_prefix(1);
                break;
            }
        }
        if (StartsWith(word, "rcvd:")) {
            l.Kind = TLineKind::Receive;
            if (!ByteList(word.substr(5), l, false)) return Bad(number, s, "receive line with a word that is not a byte");
            if (!l.ErrorWord.empty()) l.Failed = true;
        } else if (!l.ErrorWord.empty()) {
            return Bad(number, s, "error word without \"rcvd:\"");
        } else if (StartsWith(word, "send:")) {
            l.Kind = TLineKind::Send;
            if (!ByteList(word.substr(5), l, false)) return Bad(number, s, "send line with a word that is not a byte");
        } else if (StartsWith(word, "echo:")) {
            l.Kind = TLineKind::Echo;
            if (!ByteList(word.substr(5), l, true)) return Bad(number, s, "echo line with a word that is not a byte");
        } else if (StartsWith(word, "5 baud init send ")) {
            l.Kind = TLineKind::FiveBaud;
            uint8_t a = 0;
            const std::vector<std::string_view> w = Words(word.substr(17));
            if (w.size() != 1 || !ByteWord(w[0], a)) return Bad(number, s, "5-baud line without an address byte");
            l.Bytes.push_back(a);
        } else if (StartsWith(word, "COM port closed")) {
            l.Kind = TLineKind::PortClosed;
        } else if (StartsWith(word, "COM port: ") && word.size() >= 17 && word.substr(word.size() - 7) == " opened") {
            l.Kind = TLineKind::PortOpened;
            l.Text = std::string(word.substr(10, word.size() - 17));
        } else {
            l.Kind = TLineKind::Note;
            l.Text = std::string(word);
        }
        if (l.TimeMs < 0 && l.Kind != TLineKind::Echo) return Bad(number, s, "time stamp missing");
        Out.Lines.push_back(std::move(l));
    }
};

}  // namespace

struct TLogLineReader::TState {
    TReader Reader;
    int Number = 0;
    std::string Pending;  // the start of a line whose end has not come yet
    bool Finished = false;
};

TLogLineReader::TLogLineReader() : S(std::make_unique<TState>()) {}
TLogLineReader::~TLogLineReader() = default;

size_t TLogLineReader::Feed(std::string_view piece, size_t maxLines) {
    size_t pos = 0;
    while (pos < piece.size() && S->Reader.Out.Lines.size() < maxLines) {
        const size_t end = piece.find('\n', pos);
        if (end == std::string_view::npos) {
            // Enough of an overlong line is kept to tell that it is one.
            const size_t room = MaxLineLength + 2 - std::min(S->Pending.size(), MaxLineLength + 2);
            S->Pending.append(piece.substr(pos, std::min(room, piece.size() - pos)));
            return piece.size();
        }
        ++S->Number;
        if (S->Pending.empty()) {
            S->Reader.Line(S->Number, piece.substr(pos, end - pos));
        } else {
            const size_t room = MaxLineLength + 2 - std::min(S->Pending.size(), MaxLineLength + 2);
            S->Pending.append(piece.substr(pos, std::min(room, end - pos)));
            S->Reader.Line(S->Number, S->Pending);
            S->Pending.clear();
        }
        pos = end + 1;
    }
    return pos;
}

void TLogLineReader::Finish() {
    if (S->Finished) return;
    S->Finished = true;
    if (!S->Pending.empty()) {
        S->Reader.Line(++S->Number, S->Pending);
        S->Pending.clear();
    }
    if (S->Reader.Dropped > 0)
        S->Reader.Out.Warnings.push_back({0, std::to_string(S->Reader.Dropped) + " further warnings not shown"});
}

TLogLines& TLogLineReader::Lines() { return S->Reader.Out; }

TLogLines ReadLogLines(std::string_view text) {
    TLogLineReader r;
    r.Feed(text);
    r.Finish();
    return std::move(r.Lines());
}

bool LooksLikeLog(const TLogLines& lines) {
    // A note is any time-stamped text, so it alone does not make a log.
    for (const TLogLine& l : lines.Lines)
        if (l.Kind != TLineKind::Note) return true;
    return false;
}

}  // namespace Capture
