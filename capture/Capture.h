// Reading a communication log (Iso9141.log) back: its lines, then the dialogue they
// record (wake-up, blocks in both directions, and where it went wrong). Standard C++
// only; bad input gives warnings and faults, never an exception.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Capture {

// ---- the lines ----

enum class TLineKind { Header, PortOpened, PortClosed, Send, Echo, Receive, FiveBaud, Note };

struct TLogLine {
    int Number = 0;          // line in the file, from 1
    TLineKind Kind = TLineKind::Note;
    int64_t TimeMs = -1;     // -1: none given ("------")
    std::vector<uint8_t> Bytes;
    bool Failed = false;     // "nothing/error"
    bool EchoOk = false;     // an echo line ending in " OK"
    std::string ErrorWord;   // a receive line's "errTimeout", "errWait" or "errOverlap"
    std::string Text;        // the port name, a note's text, the header's rest
};

struct TWarning {
    int Line = 0;  // 0: about the whole log
    std::string Text;
};

struct TLogLines {
    std::vector<TLogLine> Lines;
    std::vector<TWarning> Warnings;
    int Unreadable = 0;  // lines that were not log lines
};

// Lines longer than this are not log lines (a log line holds at most a few hundred bytes).
inline constexpr size_t MaxLineLength = 8192;
// Warnings kept; further ones are only counted in a last warning.
inline constexpr size_t MaxWarnings = 200;

TLogLines ReadLogLines(std::string_view text);

// The lines of a log handed over piece by piece as it is read (a file, a pipe): a line is
// read when its end has come, and of an unfinished one no more than MaxLineLength + 2
// characters are kept, so only the lines not yet taken out of Lines() grow.
class TLogLineReader {
public:
    TLogLineReader();
    ~TLogLineReader();
    // Reads lines from piece until maxLines lines are waiting in Lines(); returns how many
    // characters it took (all of piece unless it stopped there).
    size_t Feed(std::string_view piece, size_t maxLines = SIZE_MAX);
    // The end of the log: a last line without a line break is read, and the warnings are closed.
    void Finish();
    // The lines read so far and not yet taken; the caller may move them out.
    TLogLines& Lines();

private:
    struct TState;
    std::unique_ptr<TState> S;
};

// A log is a few megabytes (the tester begins a new one at 16 MiB); far beyond that it is
// no communication log.
inline constexpr uint64_t MaxLogBytes = 256ull * 1024 * 1024;

// ---- the dialogue ----

enum class TDir { Tester, Ecu };

struct TFault {
    int Line = 0;
    std::string Text;
};

struct TWakeUp {
    int Address = -1;
    int Sync = -1;
    std::vector<uint8_t> KeyBytes;
    int Complement = -1;  // the tester's complement of key byte 2
    bool Complete = false;
};

struct TBlock {
    TDir Dir = TDir::Tester;
    bool Kwp81 = false;
    std::vector<uint8_t> Bytes;  // as on the line from the length byte on, repeats left out
    std::vector<uint8_t> Raw;    // as on the line, every byte the ECU sent again included
    int Counter = -1;            // KWP71 only
    int Title = -1;
    std::vector<uint8_t> Data;
    bool Complete = false;       // every byte the length announced came, with its handshake
    // Per byte of Bytes, ms between time stamps (-1: not known): an ECU byte's from the
    // line's byte before it; in KWP71 a tester byte's to the ECU's complement of it.
    std::vector<int32_t> GapsMs;
    // Why nothing may be taken from this block: the tester refused it or took it back,
    // or the log does not prove its bytes. Empty: the block stands as the tester took it.
    std::string NotTaken;
    bool Provisional = false;  // its end was told by silence or taken without waiting; the ECU's next answer confirms it
    bool AskedAgain = false;   // the refusal of a first request, which the tester asked again
};

enum class TItemKind { WakeUp, Block, Note, Port };

struct TItem {
    TItemKind Kind = TItemKind::Note;
    int Line = 0;          // first line
    int64_t TimeMs = -1;   // of the first byte (or of the line)
    TWakeUp Wake;
    TBlock Block;
    std::string Text;      // Note, Port
    std::vector<TFault> Faults;
    // Block: the tester's notes written while it read the block or about it (what it
    // decided: a byte sent again, a held-back 03 and how it ended, a block refused).
    std::vector<TFault> Notes;
};

struct TDialogue {
    std::vector<TItem> Items;
    std::vector<TWarning> Warnings;
    bool Kwp81 = false;     // the framing most blocks used
    bool CutOff = false;    // the log ends inside a wake-up or a block
    int LogLines = 0;       // lines read
};

// The whole log: lines, then dialogue. Throws nothing; a text with no log line at all
// gives an empty dialogue with one warning that says so (see LooksLikeLog).
TDialogue ReadDialogue(std::string_view text);
TDialogue ReadDialogue(const TLogLines& lines);
bool LooksLikeLog(const TLogLines& lines);

// The dialogue of a log handed over piece by piece as it is read: its lines become the
// line's bytes and events a batch at a time, so that no more than BatchLines lines
// are held at once, whatever the length of the log. Gives what ReadDialogue gives for
// the whole text.
// With a sink, each item goes to it, in order, once nothing later in the log can change
// it (at the next wake-up or port line, or at the end), and Finish's dialogue holds no
// items: only the items since the last wake-up or port line are held.
class TDialogueReader {
public:
    static constexpr size_t BatchLines = 4096;
    TDialogueReader();
    explicit TDialogueReader(std::function<void(TItem&&)> sink);
    ~TDialogueReader();
    void Feed(std::string_view piece);
    TDialogue Finish();
    // After Finish: the log held a line other than a note (see LooksLikeLog).
    bool LooksLikeLog() const;
    // The most lines held at once (for the bound above).
    size_t MostLinesHeld() const;
    // The most items held at once before they were settled.
    size_t MostItemsHeld() const;

private:
    struct TState;
    std::unique_ptr<TState> S;
};

// What a note of the tester says about the block it reads, told by stable parts of its
// wording; Other for a note this reader does not know (it is kept as it is).
enum class TNoteKind {
    Other,
    Repeat,        // "byte 12 repeated at offset 3 (1 of 3)": Value, Offset, Count
    MayRepeat,     // an equal byte came; a later Repeat note says if it was one
    Held,          // a 03 got no complement: data or the block end
    HeldWasData,   // the held 03 came again: it was data, the byte now is its resend
    HeldWasEnd,    // the held 03 did not come again: it was the block end
    SilenceCheck,  // an acknowledge checks a block whose end silence told
    Refused,       // the block was not taken ("error ...")
    TakenBack,     // a block whose end silence told was not confirmed
    AskedAgain,    // a refused first request was asked once more
    PauseRaised,   // the complement pause was raised
};
struct TTesterNote {
    TNoteKind Kind = TNoteKind::Other;
    int Value = -1;
    int Offset = -1;
    int Count = -1;
};
TTesterNote ReadTesterNote(std::string_view text);

// Names the system gives block titles; empty for a title it does not know.
std::string RequestName(int title);
std::string AnswerName(int title);
bool IsChainTitle(int title);

}  // namespace Capture
