// What the simulated ECU knows and how it behaves: address, baud rate, key bytes,
// framing, timing, the data it answers from, and the faults it is told to show.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The shape a signal repeats every PeriodMs, between Value - Amplitude and Value + Amplitude.
enum class TEcuWave {
    Sine,   // Value + Amplitude * sin(2 pi t / PeriodMs)
    Ramp,   // rises evenly from the bottom to the top, then starts again
    Steps,  // Steps levels from the bottom to the top, each held for PeriodMs / Steps
};

// A value that may drift: its wave plus uniform noise in [-Noise, +Noise], clamped to
// Min..Max. Amplitude or PeriodMs 0 and Noise 0 give a constant.
struct TEcuSignal {
    int64_t Value = 0;
    int64_t Amplitude = 0;
    int64_t PeriodMs = 0;
    int64_t Noise = 0;
    int64_t Min = 0;
    int64_t Max = 0xFFFF;
    TEcuWave Wave = TEcuWave::Sine;
    int64_t Steps = 4;  // levels of a Steps wave, at least 2
    // The value at ms milliseconds after the ECU started; rng is the caller's noise state.
    int64_t At(int64_t ms, uint32_t& rng) const;
    bool operator==(const TEcuSignal&) const = default;
};

// A RAM cell of Size bytes (1 to 4, most significant first) whose content follows a signal.
struct TEcuRamValue {
    uint16_t Address = 0;
    int32_t Size = 1;
    TEcuSignal Signal;
    bool operator==(const TEcuRamValue&) const = default;
};

// An ADC channel; the answer carries the 16-bit value high byte first.
struct TEcuAdcChannel {
    uint8_t Channel = 0;
    TEcuSignal Signal;
    bool operator==(const TEcuAdcChannel&) const = default;
};

struct TEcuAdaptation {
    uint8_t Channel = 0;
    uint16_t Value = 0;
    bool operator==(const TEcuAdaptation&) const = default;
};

struct TEcuSnapshot {
    uint8_t Number = 0;
    std::vector<uint8_t> Bytes;
    bool operator==(const TEcuSnapshot&) const = default;
};

// The ECU's delays and its own time-outs, in milliseconds. Every delay may be 0.
struct TEcuTiming {
    int32_t W1 = 60;                     // end of the 5-baud address -> sync byte
    int32_t W2 = 10;                     // sync byte -> first key byte
    int32_t W3 = 5;                      // between key bytes
    int32_t KeyComplementTimeout = 1000; // wait for the tester's complement of key byte 2
    int32_t ComplementDelay = 1;         // tester byte heard -> its complement sent
    int32_t InterByteDelay = 1;          // before the ECU's next byte of a block
    int32_t AnswerDelay = 10;            // tester block heard -> first byte of the answer
    int32_t ComplementTimeout = 1000;    // wait for the tester's complement of an ECU byte
    int32_t ByteTimeout = 500;           // between the bytes of a tester block
    int32_t IdleTimeout = 2000;          // between blocks; then the ECU drops the dialogue
    int32_t FiveBaudTolerance = 20;      // how far a 5-baud edge may stray from its bit boundary
    // A complement of an ECU byte that starts sooner than this after the byte's end is
    // not taken: the ECU sends the byte again RepeatDelay after that complement, and
    // drops the dialogue when it would have to repeat one byte more than
    // RepeatsBeforeGiveUp times.
    int32_t LeastComplementTime = 0;
    int32_t RepeatDelay = 16;
    int32_t RepeatsBeforeGiveUp = 3;
    // No complement of an ECU byte within this: the ECU sends the byte again, counted
    // like a repeat (0: it waits ComplementTimeout and drops the dialogue).
    int32_t UnansweredRepeat = 0;
    bool operator==(const TEcuTiming&) const = default;
};

enum class TEcuFraming { Kwp71, Kwp81 };

// A request answered as a capture recorded it: the request block (title, then data) and,
// for each time it was asked, the ECU's blocks (each title, then data). Asked more often
// than recorded, the last answer comes again.
struct TEcuCapturedAnswer {
    std::vector<uint8_t> Request;
    std::vector<std::vector<std::vector<uint8_t>>> Answers;
    bool operator==(const TEcuCapturedAnswer&) const = default;
};
// How a replayed capture times the ECU's bytes: the least gaps the protocol allows, or
// the gaps the capture recorded.
enum class TEcuCaptureTiming { Fastest, Captured };

// The gaps a capture recorded, in ms from the end of the line's previous byte to the end
// of an ECU byte (-1: not known). Ecu: an ECU block (title and data) and the gap before
// each of its bytes from the length byte on; otherwise a tester block (every byte from
// the length byte on) and the gap before the ECU's complement of each byte. A block seen
// again takes its gaps in turn, after the last the last again.
struct TEcuCapturedGaps {
    bool Ecu = true;
    std::vector<uint8_t> Block;
    std::vector<std::vector<int32_t>> Gaps;
    bool operator==(const TEcuCapturedGaps&) const = default;
};

enum class TByteFault { None, Missing, Wrong };

// Faults the ECU and the line show on request. Blocks and bytes count from 1, from the
// last wake-up on.
struct TEcuFaults {
    bool Silent = false;       // the ECU ignores every wake-up
    // Ignition off: as Silent, and a dialogue under way is dropped at the next block.
    bool Off = false;
    int32_t SyncByte = 0x55;   // the sync byte sent
    int32_t KeyByteCount = -1; // send only this many of the key bytes (-1: all)
    // The ECU's complement of byte ComplementByte of the ComplementBlock-th block it receives.
    TByteFault Complement = TByteFault::None;
    int32_t ComplementBlock = 0;
    int32_t ComplementByte = 0;
    // The echo of the tester's EchoByte-th byte (the complement of key byte 2 is byte 1).
    TByteFault Echo = TByteFault::None;
    int32_t EchoByte = 0;
    // A stray byte that reaches the tester shortly before the NoiseBeforeBlock-th ECU block.
    int32_t NoiseBeforeBlock = 0;
    uint8_t NoiseByte = 0x00;
    // The ECU falls silent after sending this many 0xF4/0xF6/0xFC blocks (0: never).
    int32_t StopAfterChainBlocks = 0;
    // The device fails with EIO once the tester has written this many bytes (-1: never).
    int64_t VanishAfterBytes = -1;
    // ECU blocks of this title end wrongly: in KWP71 framing with CorruptEndByte instead of
    // 0x03, in KWP81 framing with their checksum plus one (-1: none).
    int32_t CorruptTitle = -1;
    uint8_t CorruptEndByte = 0x30;
    // ECU blocks of this title carry ResizeBy data bytes more (fewer when negative, the last
    // ones dropped), their length byte counting them (-1: none).
    int32_t ResizeTitle = -1;
    int32_t ResizeBy = 0;
    // The ECU does not take an end-of-communication block: no complement for its title,
    // and the dialogue is dropped.
    bool RefuseEnd = false;
    // Every second read that covers this ROM, RAM or EEPROM address returns the byte
    // inverted, so that a verifying dump sees two reads differ (-1: none).
    int32_t UnstableAddress = -1;
    // Writes are acknowledged but not stored, so that a read-back differs.
    bool DropWrites = false;
    // The ECU does not take the tester's complement of byte RepeatByte (0: the length byte)
    // of the RepeatBlock-th block it sends, RepeatTimes times, sending the byte again
    // timing.repeatDelay after each (0: never).
    int32_t RepeatBlock = 0;
    int32_t RepeatByte = 0;
    int32_t RepeatTimes = 0;
    // While set (not -1), these stand for timing.repeatDelay and timing.interByteDelay: an
    // ECU whose timing drifts, or a test that tries many timings in one dialogue.
    int32_t RepeatDelay = -1;
    int32_t InterByteDelay = -1;
    bool operator==(const TEcuFaults&) const = default;
};

struct TEcuModel {
    std::string Name = "ECU";
    uint8_t Address = 0x10;
    int32_t BaudRate = 4800;
    std::vector<uint8_t> KeyBytes{0x01, 0x8A};
    bool Echo = true;  // the adapter echoes the tester's bytes
    // A USB adapter's latency timer, ms: received bytes are held until it runs out (from
    // the first byte held) or the adapter's buffer fills; 0 hands each byte over at once.
    int32_t AdapterLatency = 0;
    TEcuFraming Framing = TEcuFraming::Kwp71;
    uint8_t FirstBlockCounter = 1;
    TEcuTiming Timing;
    std::vector<std::string> Identification;   // one 0xF6 block each, Latin-1 bytes
    std::vector<std::array<uint8_t, 5>> FaultCodes;
    int32_t FaultCodesPerBlock = 2;
    std::vector<TEcuAdcChannel> Adc;
    std::vector<uint8_t> Ram = std::vector<uint8_t>(0x4000, 0);
    std::vector<TEcuRamValue> RamValues;
    std::vector<uint8_t> Rom = std::vector<uint8_t>(0x100, 0xFF);
    std::vector<uint8_t> Eeprom = std::vector<uint8_t>(0x200, 0xFF);
    std::vector<TEcuSnapshot> Snapshots;
    int32_t SnapshotBlockSize = 8;
    uint16_t LoginCode = 0x1234;
    std::vector<TEcuAdaptation> Adaptation;
    bool AdaptationSaveNeedsLogin = true;
    uint8_t AdaptationTitle = 0xE7;
    std::vector<uint8_t> RefusedTitles;
    // The ECU ignores the tester's first this many complements of the length byte of
    // its first block after a wake-up and sends that byte again each time.
    int32_t FirstLengthByteRepeats = 0;
    // The first request after the identification chain (anything but an acknowledge)
    // is answered 0x0A with the data 06; the dialogue goes on.
    bool RefuseFirstRequest = false;
    // Memory services: the largest byte count a read (0x01, 0x03, 0x19) or write (0x02,
    // 0x1A) may ask for, larger ones refused with 0x0A; the actuators that 0x04 may test
    // (others refused); the data of the answers to parametric data read (0x10, answered
    // 0xEC) and record (0x11, answered 0xEB).
    int32_t MaxBlockCount = 252;
    std::vector<uint8_t> Actuators;
    std::vector<uint8_t> ParamReadAnswer;
    std::vector<uint8_t> ParamRecordAnswer;
    // Captured answers come before everything the model would answer itself.
    std::vector<TEcuCapturedAnswer> CapturedAnswers;
    // Only captured answers: any other request but an acknowledge or the end is refused
    // (0x0A) and counted in the status.
    bool CapturedOnly = false;
    // Captured: the ECU's bytes keep the gaps in CapturedGaps where it has them.
    TEcuCaptureTiming CaptureTiming = TEcuCaptureTiming::Fastest;
    std::vector<TEcuCapturedGaps> CapturedGaps;
    TEcuFaults Faults;
    // More ECUs on the same line, each woken by its own address and answering at its own
    // rate; a field an entry leaves out is this model's. Only one talks at a time.
    std::vector<TEcuModel> OtherEcus;

    bool operator==(const TEcuModel&) const = default;

    // The built-in model: examples/ecu-model.json, built in when the program is built;
    // an ECU at 0x10, 4800 baud, five key bytes, with RAM cells and ADC channels that
    // suit examples/orlavex.def.
    static TEcuModel Default();
};

// Reads a model file (JSON); fields left out keep the built-in model's values.
// Throws EOrlavexError naming the file and the fault.
TEcuModel LoadEcuModelFile(const std::string& path);
// The same from text; origin names the text in messages.
TEcuModel ParseEcuModel(const std::string& text, const std::string& origin = "ECU model");
// The same onto base: fields left out keep base's values.
TEcuModel ParseEcuModelOnto(const std::string& text, const std::string& origin, TEcuModel base);
// The model of a captured dialogue (a communication log's text) onto base: address, key
// bytes, identification, framing, every request with its answers, CapturedOnly set.
// Warnings (lines the log reader skipped, requests answered differently) go to warnings.
// Throws EOrlavexError when the text is no log or holds no wake-up.
TEcuModel ModelFromCapture(const std::string& logText, TEcuModel base, std::vector<std::string>& warnings);
TEcuModel LoadCaptureFile(const std::string& path, TEcuModel base, std::vector<std::string>& warnings);
// The least delays the protocol's timing values allow an ECU: a replayed capture's timing
// unless its captured gaps are asked for.
TEcuTiming FastestEcuTiming(TEcuTiming timing);
// The model as JSON text (every field), readable by ParseEcuModel.
std::string EcuModelToJson(const TEcuModel& model);
