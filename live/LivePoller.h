// Live data: the selected ADC channels and RAM entries read over and over on the tester
// session's queue, one request per entry per cycle, each cycle's values kept per row
// (current, minimum, maximum, samples per second) and written as one line of a CSV log.
// A lost ECU ends polling, or, with reconnect on, is woken again every few seconds with
// the caller's own start until it answers or polling is stopped; when the port's device
// went with it (an adapter pulled out), the port lets go of it, waits for it to come back
// and opens it again first. An outage is data: the rows are marked stale and the CSV gets
// a line with empty fields at its start. Qt-free; the front end forwards every presented
// result to OnPresented and calls Tick from its loop, which never throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Common.h"
#include "live/CsvLog.h"
#include "session/PortReturn.h"

class TDataDescription;
class TSequenceList;
class TSequenceObject;
class TTesterSession;

enum class TLiveState {
    Idle,          // not polling (never started, stopped, or ended by a fault)
    Polling,       // cycles go out
    Reconnecting,  // the ECU was lost; waiting for the next wake-up
    WaitingForPort,  // the port's device is gone; waiting for it to come back
};

// One watched value: a row of a selected entry.
struct TLiveRow {
    TDataDescription* Entry = nullptr;  // borrowed
    int RowIndex = 0;
    std::string Name;  // Latin-1: the entry's heading, and the row's name when it has several
    std::string Unit;  // Latin-1
    bool Numeric = false;
    // The last good cycle's value: its usual text and, for a number, the number.
    std::string Text;
    std::optional<double> Number;
    std::optional<double> Min, Max;
    // The value is old: the last cycle or an outage brought none. LastTime: when the last
    // good one came, seconds since Start (the CSV's time); -1 before the first.
    bool Stale = false;
    double LastTime = -1;
    int64_t Samples = 0;
    double SamplesPerSecond = 0;
    std::deque<double> RecentTimes;  // sample times of the last rate window, seconds
};

class TLivePoller {
public:
    using TClock = std::chrono::steady_clock;
    // Starts communication again with the same settings; true when the ECU answered.
    using TReconnect = std::function<bool()>;

    TLivePoller(TTesterSession& session, TDebugMemo& memo);
    ~TLivePoller();
    TLivePoller(const TLivePoller&) = delete;
    TLivePoller& operator=(const TLivePoller&) = delete;

    // The entries polled, in this order; list-type entries (records) are left out and
    // their headings returned. Only while not polling.
    std::vector<std::string> SetEntries(const std::vector<TDataDescription*>& entries);
    // Least time from one cycle's start to the next; 0 is as fast as the line allows.
    void SetInterval(int32_t ms) { IntervalMs = ms < 0 ? 0 : ms; }
    int32_t Interval() const { return IntervalMs; }
    // Reconnect on: reconnect is called every delayMs after a loss until it succeeds.
    void SetReconnect(bool on, TReconnect reconnect = {}, int32_t delayMs = 3000);
    bool ReconnectOn() const { return Reconnect; }
    // The CSV log the cycles go to while polling (null: none). May change while polling.
    // It stays after Stop, so that the next Start can go on in the same file.
    void SetCsv(std::unique_ptr<TCsvWriter> csv) {
        Csv = std::move(csv);
        if (Csv && StateValue != TLiveState::Idle) {
            // Begun while polling: its time 0 is now, and the cycles' times count on from there.
            Csv->SetTimeZero(std::chrono::system_clock::now());
            Csv->SetTimeZero(StartWall);
        }
    }
    TCsvWriter* CsvWriter() const { return Csv.get(); }
    // The column names of the rows (for a TCsvWriter made before Start).
    std::vector<std::string> ColumnNames() const;

    // Needs a running communication and at least one row; writes one memo line.
    bool Start();
    // Ends polling (one memo line); requests still queued are answered and ignored.
    void Stop();
    // Every finished request object, after the front end presented it.
    void OnPresented(const TSequenceObject& object);
    // Queues the next cycle when due, notices a lost communication, runs a reconnect
    // attempt when due (which blocks for the wake-up). Call often; never re-entered.
    void Tick();
    // How long the front end may wait before the next Tick is useful, in ms.
    int32_t MsUntilDue() const;

    TLiveState State() const { return StateValue; }
    const std::vector<TLiveRow>& Rows() const { return RowsList; }
    int64_t Cycles() const { return CycleCount; }        // complete cycles since Start
    int64_t Reconnects() const { return ReconnectCount; }
    int64_t Losses() const { return LossCount; }
    // Seconds since Start, the time base of the CSV's first column.
    double Now() const;
    // Called after each complete cycle, with its time.
    std::function<void(double seconds)> OnCycle;
    // Each row's number in the cycle just completed: empty where the row got no value in
    // it. A row's Number keeps the last good one for the table, which a plot must not
    // draw again at a later time.
    const std::vector<std::optional<double>>& CycleNumbers() const { return CycleNumberList; }
    // Called when the state changes.
    std::function<void(TLiveState)> OnState;
    // Called when an outage begins, with its time (a plot leaves a gap there).
    std::function<void(double seconds)> OnOutage;
    // What the operator should know while values do not come: why, and since when; empty
    // while polling goes well.
    const std::string& Notice() const { return NoticeText; }
    // A line for the front end's status: state, cycles, reconnects, CSV lines.
    std::string StatusText() const;

    // Samples-per-second window.
    static constexpr double kRateWindow = 2.0;
    // How often a gone device is looked for.
    static constexpr int32_t kPortLookMs = 250;

private:
    struct TCycle {
        int64_t Number = 0;
        double Time = -1;     // of its first answer
        size_t Answered = 0;  // entries presented
        bool Broken = false;  // an exchange of it failed
        std::vector<TCsvCell> Cells;
    };
    void QueueCycle();
    void Complete(TCycle& cycle);
    void Lost();
    void SetState(TLiveState s);
    void CloseCsvOnError(const std::exception& e);
    void WaitForPort();
    void TickReconnect();
    void TickPortWait(TClock::time_point now);
    // One memo line per new reason an attempt failed, not one per attempt.
    void NoteAttemptFailure(const std::string& failure);
    // One memo line when an entry starts failing (or fails differently), not one per cycle.
    void NoteFailure(size_t entry, const std::string& failure);

    TTesterSession& Session;
    TDebugMemo& Memo;
    std::vector<TDataDescription*> Entries;
    std::vector<TLiveRow> RowsList;
    std::vector<size_t> FirstRow;  // per entry, index of its first row
    std::vector<std::string> EntryFailure;  // per entry, the failure last reported; empty: none
    int32_t IntervalMs = 0;
    bool Reconnect = false;
    TReconnect ReconnectFn;
    int32_t ReconnectDelayMs = 3000;
    std::unique_ptr<TCsvWriter> Csv;

    TLiveState StateValue = TLiveState::Idle;
    TClock::time_point StartTime;
    std::chrono::system_clock::time_point StartWall;  // StartTime on the wall clock, for the CSV
    TClock::time_point NextCycleAt;
    TClock::time_point NextAttemptAt;
    int64_t NextCycleNumber = 0;
    std::deque<TCycle> InFlight;
    // Lists queued and not yet presented: which cycle and entry each belongs to.
    std::map<const TSequenceList*, std::pair<int64_t, size_t>> Pending;
    int64_t CycleCount = 0;
    std::vector<std::optional<double>> CycleNumberList;
    int64_t ReconnectCount = 0;
    int64_t LossCount = 0;
    int64_t AttemptCount = 0;  // reconnect attempts since the last loss
    std::string AttemptFailure;  // the last reported
    TPortReturn PortBack;
    std::string NoticeText;
    double LastCycleAt = 0;  // the last complete cycle's time
    double LastGoodAt = 0;   // of the outage under way: the last good values' time
    bool InTick = false;
};
