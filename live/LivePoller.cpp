#include "live/LivePoller.h"

#include <algorithm>

#include "base/FileRead.h"
#include "definitions/DataDescription.h"
#include "line/Iso9141Thread.h"
#include "line/LogFiles.h"
#include "line/Sequence.h"
#include "protocol/Kwp71Protocol.h"
#include "session/Presentation.h"
#include "session/TesterSession.h"

namespace {

// Cycles queued ahead while polling as fast as the line allows, so that the worker
// never waits for the window thread between two cycles.
constexpr size_t kAheadAtFullSpeed = 2;

std::string IntText(int64_t v) { return std::to_string(v); }

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TLivePoller::TLivePoller(TTesterSession& session, TDebugMemo& memo)
    : Session(session), Memo(memo), PortBack(session) {}

TLivePoller::~TLivePoller() = default;

std::vector<std::string> TLivePoller::SetEntries(const std::vector<TDataDescription*>& entries) {
    std::vector<std::string> leftOut;
    if (StateValue != TLiveState::Idle) return leftOut;
    Entries.clear();
    RowsList.clear();
    FirstRow.clear();
    for (TDataDescription* d : entries) {
        if (d == nullptr) continue;
        // A list's rows repeat per record and vary in number: they have no fixed columns.
        if (d->RecordLength() > 0 || d->RowCount() == 0) {
            leftOut.push_back(d->EntryHeading());
            continue;
        }
        Entries.push_back(d);
        FirstRow.push_back(RowsList.size());
        for (int r = 0; r < d->RowCount(); ++r) {
            TLiveRow row;
            row.Entry = d;
            row.RowIndex = r;
            const std::string& rowName = d->RowNames()[static_cast<size_t>(r)];
            row.Name = d->RowCount() == 1 ? d->EntryHeading() : d->EntryHeading() + ": " + rowName;
            row.Unit = d->RowUnits()[static_cast<size_t>(r)];
            row.Numeric = d->RowIsNumeric(r);
            RowsList.push_back(std::move(row));
        }
    }
    return leftOut;
}

void TLivePoller::SetReconnect(bool on, TReconnect reconnect, int32_t delayMs) {
    Reconnect = on;
    if (reconnect) ReconnectFn = std::move(reconnect);
    ReconnectDelayMs = std::max<int32_t>(0, delayMs);
}

std::vector<std::string> TLivePoller::ColumnNames() const {
    std::vector<std::string> names;
    for (const TLiveRow& row : RowsList) names.push_back(CsvColumnName(row.Name, row.Unit));
    return names;
}

double TLivePoller::Now() const {
    return std::chrono::duration<double>(TClock::now() - StartTime).count();
}

void TLivePoller::SetState(TLiveState s) {
    if (s == StateValue) return;
    StateValue = s;
    if (OnState) OnState(s);
}

bool TLivePoller::Start() {
    if (StateValue != TLiveState::Idle) return false;
    if (RowsList.empty()) {
        Memo.Append("Live data: no value selected");
        return false;
    }
    if (!Session.Thread().IsRunning()) {
        Memo.Append("Live data: communication not running");
        return false;
    }
    EntryFailure.assign(Entries.size(), std::string());
    for (TLiveRow& row : RowsList) {
        row.Text.clear();
        row.Number.reset();
        row.Min.reset();
        row.Max.reset();
        row.Samples = 0;
        row.SamplesPerSecond = 0;
        row.RecentTimes.clear();
        row.Stale = false;
        row.LastTime = -1;
    }
    PortBack.Remember();
    NoticeText.clear();
    AttemptFailure.clear();
    StartTime = TClock::now();
    StartWall = std::chrono::system_clock::now();
    if (Csv) Csv->SetTimeZero(StartWall);
    NextCycleAt = StartTime;
    InFlight.clear();
    Pending.clear();
    CycleCount = ReconnectCount = LossCount = AttemptCount = 0;
    SetState(TLiveState::Polling);
    Memo.Append("Live data started: " + IntText(static_cast<int64_t>(RowsList.size())) + " values, interval " +
                IntText(IntervalMs) + " ms" + (Csv ? ", recording to " + Csv->Path() : std::string()) + "; " +
                BaseName(Session.Thread().GetLogFileName()) + " rotates at " +
                SizeText(Session.Thread().GetLogSizeLimit()) + ", " + IntText(kKeptLogs) + " kept");
    QueueCycle();
    return true;
}

void TLivePoller::Stop() {
    if (StateValue == TLiveState::Idle) return;
    // Stopped while the device is gone: the port lets go of it all the same.
    if (StateValue == TLiveState::WaitingForPort) PortBack.Release();
    SetState(TLiveState::Idle);
    NoticeText.clear();
    // Answers still on their way are ignored; a cycle only half answered is not written.
    InFlight.clear();
    Pending.clear();
    std::string line = "Live data stopped: " + IntText(CycleCount) + " cycles";
    if (ReconnectCount > 0 || LossCount > 0)
        line += ", " + IntText(LossCount) + " losses, " + IntText(ReconnectCount) + " reconnects";
    if (Csv) line += ", " + IntText(Csv->Lines()) + " lines in " + Csv->Path();
    Memo.Append(line);
}

void TLivePoller::QueueCycle() {
    TCycle cycle;
    cycle.Number = NextCycleNumber++;
    cycle.Cells.resize(RowsList.size());
    const TClock::time_point now = TClock::now();
    // The next start counts from this one's real start, not from when it ends, nor from
    // when it was due: a late cycle does not make the following ones crowd in.
    NextCycleAt = std::max(NextCycleAt, now) + std::chrono::milliseconds(IntervalMs);
    InFlight.push_back(std::move(cycle));
    for (size_t e = 0; e < Entries.size(); ++e) {
        TDataDescription* d = Entries[e];
        std::unique_ptr<TSequenceList> list =
            d->EntryKind() == 8 ? Kwp71Services::ReadAdc(d, nullptr) : Kwp71Services::ReadRamCells(d, nullptr);
        if (!list) continue;
        for (auto& item : list->Items)
            if (item) item->Marker = kLiveDataMarker;
        const TSequenceList* raw = list.get();
        if (!Session.Queue(std::move(list))) {
            // Refused: the communication has ended; Tick notices it.
            InFlight.back().Broken = true;
            return;
        }
        Pending[raw] = {InFlight.back().Number, e};
    }
}

void TLivePoller::OnPresented(const TSequenceObject& object) {
    auto it = Pending.find(object.Requests.get());
    if (it == Pending.end()) return;
    const auto [number, e] = it->second;
    Pending.erase(it);
    auto cycle = std::find_if(InFlight.begin(), InFlight.end(), [n = number](const TCycle& c) { return c.Number == n; });
    if (cycle == InFlight.end()) return;
    ++cycle->Answered;

    TDataDescription* d = Entries[e];
    const TSmallIntArray* data = object.ResponseData(0);
    const TAnswerCheck check = CheckAnswer(object, 0);
    const bool answered = check.Valid && ExpectedAnswerTitle(object.RequestTitle(0)) >= 0;
    if (object.Failed || object.ResponseCount() < object.RequestCount()) {
        cycle->Broken = true;
    } else if (answered) {
        if (cycle->Time < 0) {
            // The time the ECU's answer began, on the log's clock.
            const TSequence* response = object.Response(0);
            TIso9141Thread& thread = Session.Thread();
            const int64_t ticks = thread.GetLogStartCount() + thread.MsToTicks(response ? response->TimeStamp : 0);
            const TClock::time_point at{TClock::duration(ticks)};
            cycle->Time = response && response->TimeStamp > 0 ? std::chrono::duration<double>(at - StartTime).count()
                                                               : Now();
            if (cycle->Time < 0) cycle->Time = 0;
        }
        try {
            d->Decode(*data, false);
            const size_t first = FirstRow[e];
            for (int r = 0; r < d->RowCount() && static_cast<size_t>(r) < d->RowValues().size(); ++r) {
                TCsvCell& cell = cycle->Cells[first + static_cast<size_t>(r)];
                cell.Text = d->RowValues()[static_cast<size_t>(r)];
                cell.Number = d->RowNumbers()[static_cast<size_t>(r)];
                cell.Decimals = d->RowDecimals(r);
            }
            NoteFailure(e, std::string());
        } catch (const std::exception& ex) {
            // A row's formula failed: its cells stay empty this cycle.
            NoteFailure(e, ex.what());
        }
    } else if (check.TooLong) {
        NoteFailure(e, "answer longer than asked (" + check.TooLongText() + "); no value");
    } else {
        NoteFailure(e, "no value in the ECU's answer");
    }
    // A refused or empty answer leaves that entry's cells empty in this cycle.
    while (!InFlight.empty() && InFlight.front().Answered == Entries.size()) {
        TCycle done = std::move(InFlight.front());
        InFlight.pop_front();
        if (!done.Broken) Complete(done);
    }
    if (StateValue == TLiveState::Polling && IntervalMs == 0) Tick();
}

void TLivePoller::Complete(TCycle& cycle) {
    if (StateValue == TLiveState::Idle) return;
    const double t = cycle.Time >= 0 ? cycle.Time : Now();
    CycleNumberList.assign(RowsList.size(), std::nullopt);
    for (size_t i = 0; i < RowsList.size(); ++i) {
        TLiveRow& row = RowsList[i];
        const TCsvCell& cell = cycle.Cells[i];
        if (!cell.Number && cell.Text.empty()) {
            row.Stale = row.Samples > 0;
            continue;
        }
        row.Stale = false;
        row.LastTime = t;
        CycleNumberList[i] = cell.Number;
        row.Text = cell.Text;
        row.Number = cell.Number;
        if (cell.Number) {
            row.Min = row.Min ? std::min(*row.Min, *cell.Number) : *cell.Number;
            row.Max = row.Max ? std::max(*row.Max, *cell.Number) : *cell.Number;
        }
        ++row.Samples;
        row.RecentTimes.push_back(t);
        while (!row.RecentTimes.empty() && row.RecentTimes.front() < t - kRateWindow) row.RecentTimes.pop_front();
        const double span = std::min(kRateWindow, t);
        row.SamplesPerSecond = span > 0 ? static_cast<double>(row.RecentTimes.size()) / span : 0;
    }
    ++CycleCount;
    LastCycleAt = t;
    NoticeText.clear();
    if (Csv) {
        try {
            Csv->WriteLine(t, cycle.Cells);
        } catch (const std::exception& e) {
            CloseCsvOnError(e);
        }
    }
    if (OnCycle) OnCycle(t);
}

void TLivePoller::NoteFailure(size_t entry, const std::string& failure) {
    if (entry >= EntryFailure.size() || EntryFailure[entry] == failure) return;
    EntryFailure[entry] = failure;
    if (!failure.empty()) Memo.Append("Live data: " + Entries[entry]->EntryHeading() + ": " + failure);
}

void TLivePoller::CloseCsvOnError(const std::exception& e) {
    // Polling goes on; the file keeps every line written before the fault.
    Memo.Append(std::string("Live data: recording ended: ") + e.what());
    Csv.reset();
}

void TLivePoller::Lost() {
    ++LossCount;
    InFlight.clear();
    Pending.clear();
    // The outage is data: what the table shows is old from now on, and the CSV has a line
    // with the time and empty fields, where a viewer draws a gap.
    const double t = Now();
    for (TLiveRow& row : RowsList) row.Stale = row.Samples > 0;
    if (Csv) {
        try {
            Csv->WriteLine(t, std::vector<TCsvCell>(RowsList.size()));
        } catch (const std::exception& e) {
            CloseCsvOnError(e);
        }
    }
    if (OnOutage) OnOutage(t);
    // The notice names the time of the last good values, as the table does.
    LastGoodAt = CycleCount > 0 ? LastCycleAt : t;
    const std::string since = "no values since " + CsvTime(LastGoodAt) + " s";
    if (Reconnect && ReconnectFn) {
        AttemptCount = 0;
        AttemptFailure.clear();
        if (PortBack.Gone()) {
            WaitForPort();
            return;
        }
        NextAttemptAt = TClock::now() + std::chrono::milliseconds(ReconnectDelayMs);
        SetState(TLiveState::Reconnecting);
        NoticeText = "ECU lost, " + since + "; waking it again every " + CsvNumber(ReconnectDelayMs / 1000.0) + " s";
        Memo.Append("Live data: ECU lost after " + IntText(CycleCount) + " cycles; waking it again every " +
                    CsvNumber(ReconnectDelayMs / 1000.0) + " s");
        return;
    }
    SetState(TLiveState::Idle);
    NoticeText = "ECU lost, " + since;
    std::string line = "Live data ended: communication lost after " + IntText(CycleCount) + " cycles";
    if (Csv) line += "; " + IntText(Csv->Lines()) + " lines in " + Csv->Path();
    Memo.Append(line);
}

void TLivePoller::WaitForPort() {
    SetState(TLiveState::WaitingForPort);
    NextAttemptAt = TClock::now();
    NoticeText = PortBack.WaitName() + " is gone (adapter unplugged?); waiting for it to come back, " +
                 "no values since " + CsvTime(LastGoodAt) + " s";
    Memo.Append("Live data: " + PortBack.WaitName() + " is gone after " + IntText(CycleCount) +
                " cycles; waiting for it to come back");
}

void TLivePoller::NoteAttemptFailure(const std::string& failure) {
    if (failure.empty() || failure == AttemptFailure) return;
    AttemptFailure = failure;
    Memo.Append("Live data: reconnect failed: " + failure);
}

void TLivePoller::Tick() {
    if (InTick) return;  // a reconnect's wait may run the front end's loop, and with it Tick
    InTick = true;
    struct TLeave {
        bool& Flag;
        ~TLeave() { Flag = false; }
    } leave{InTick};

    const TClock::time_point now = TClock::now();
    if (StateValue == TLiveState::Polling) {
        TIso9141Thread& thread = Session.Thread();
        if (!thread.IsRunning()) {
            // Wait for the failed object to be presented, so the cycle it broke is dropped.
            if (thread.ResultCount() > 0) return;
            Lost();
            return;
        }
        const size_t ahead = IntervalMs == 0 ? kAheadAtFullSpeed : 1;
        while (StateValue == TLiveState::Polling && InFlight.size() < ahead && TClock::now() >= NextCycleAt) {
            QueueCycle();
            if (!InFlight.empty() && InFlight.back().Broken) break;
        }
        return;
    }
    if (StateValue == TLiveState::WaitingForPort) TickPortWait(now);
    if (StateValue == TLiveState::Reconnecting && now >= NextAttemptAt) TickReconnect();
}

void TLivePoller::TickPortWait(TClock::time_point now) {
    // The dead device first: held open, the same adapter plugged in again could not be used.
    if (!PortBack.Release() || now < NextAttemptAt) return;
    NextAttemptAt = now + std::chrono::milliseconds(kPortLookMs);
    std::string failure;
    if (!PortBack.TryReopen(failure)) {
        NoteAttemptFailure(failure);
        return;
    }
    Memo.Append("Live data: " + PortBack.WaitName() + " is back; waking the ECU");
    AttemptFailure.clear();
    SetState(TLiveState::Reconnecting);
    NextAttemptAt = now;
}

void TLivePoller::TickReconnect() {
    ++AttemptCount;
    bool ok = false;
    // A failed attempt is a reason in the memo, never an exception to the caller's loop,
    // which would come back at every tick.
    try {
        ok = ReconnectFn && ReconnectFn();
    } catch (const std::exception& e) {
        NoteAttemptFailure(e.what());
    }
    if (StateValue != TLiveState::Reconnecting) return;  // stopped while waking
    if (!ok || !Session.Thread().IsRunning()) {
        if (PortBack.Gone()) {
            WaitForPort();
            return;
        }
        NextAttemptAt = TClock::now() + std::chrono::milliseconds(ReconnectDelayMs);
        return;
    }
    ++ReconnectCount;
    AttemptFailure.clear();
    Memo.Append("Live data: reconnected after " + IntText(AttemptCount) + " attempts (" + IntText(ReconnectCount) +
                " reconnects)");
    SetState(TLiveState::Polling);
    NextCycleAt = TClock::now();
    QueueCycle();
}

int32_t TLivePoller::MsUntilDue() const {
    const TClock::time_point now = TClock::now();
    auto until = [&](TClock::time_point t) {
        return static_cast<int32_t>(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count()));
    };
    switch (StateValue) {
        case TLiveState::Polling: return std::min<int32_t>(until(NextCycleAt), 50);
        case TLiveState::Reconnecting: return std::min<int32_t>(until(NextAttemptAt), 250);
        case TLiveState::WaitingForPort: return std::min<int32_t>(until(NextAttemptAt), kPortLookMs);
        default: return 250;
    }
}

std::string TLivePoller::StatusText() const {
    std::string s;
    switch (StateValue) {
        case TLiveState::Idle: s = "stopped"; break;
        case TLiveState::Polling: s = "polling"; break;
        case TLiveState::Reconnecting: s = "reconnecting"; break;
        case TLiveState::WaitingForPort: s = "waiting for " + PortBack.WaitName(); break;
    }
    s += ", " + IntText(CycleCount) + " cycles";
    if (LossCount > 0 || ReconnectCount > 0) s += ", " + IntText(ReconnectCount) + " reconnects";
    if (Csv) s += ", " + IntText(Csv->Lines()) + " lines to " + Csv->Path();
    return s;
}
