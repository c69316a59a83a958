#include "session/JobRunner.h"

#include <utility>

#include "line/Sequence.h"

bool TJobRunner::Start(std::unique_ptr<TSessionJob> job, size_t inFlight) {
    if (Job || !job) return false;
    Job = std::move(job);
    InFlightLimit = inFlight == 0 ? 1 : inFlight;
    Ended = false;
    HeldTold = false;
    Begun = TClock::now();
    TopUp();
    return true;
}

void TJobRunner::TopUp() {
    if (!Job || Ended) return;
    const bool all = InFlightLimit == JobLimit::kAllAtOnce;
    bool refused = false;
    while (Job->InFlight() < InFlightLimit) {
        if (!all && !Lists.Running()) break;
        std::unique_ptr<TSequenceList> list = Job->Next();
        if (!list) break;
        // The closing list only follows lists that went out.
        if (refused && Job->Closing()) break;
        if (!Lists.Queue(std::move(list))) {
            refused = true;
            if (!all) break;
        }
    }
    if (refused) Job->Abandon();
    CheckEnd();
}

void TJobRunner::CheckEnd() {
    if (!Job || Ended) return;
    if (Job->Finished()) {
        Ended = true;
        EndedAt = TClock::now();
        if (OnFinished) OnFinished();
        return;
    }
    if (Job->Held() && !HeldTold) {
        HeldTold = true;
        if (OnHeld) OnHeld();
    }
}

void TJobRunner::Cancel() {
    if (!Job || Ended) return;
    Job->Cancel();
    TopUp();
}

void TJobRunner::GoAhead() {
    if (!Job || Ended || !Job->Held()) return;
    Job->GoAhead();
    HeldTold = false;
    TopUp();
}

void TJobRunner::Abandon() {
    if (!Job) return;
    Job->Abandon();
    CheckEnd();
}

void TJobRunner::Drop() {
    Job.reset();
    Ended = false;
}

bool TJobRunner::OnPresented(const TSequenceObject& object) {
    if (!Job || Ended || !Job->Take(object)) return false;
    TopUp();
    return true;
}

void TJobRunner::Tick() {
    if (!Job || Ended) return;
    if (!Lists.Running()) {
        // The failed exchange is presented first, so that the job can tell what it proved.
        if (Lists.ResultsWaiting()) return;
        Abandon();
        return;
    }
    TopUp();
}

std::unique_ptr<TSessionJob> TJobRunner::TakeFinished() {
    if (!HasFinished()) return nullptr;
    Ended = false;
    return std::move(Job);
}

double TJobRunner::Seconds() const {
    if (!Job) return 0;
    return std::chrono::duration<double>((Ended ? EndedAt : TClock::now()) - Begun).count();
}

std::string TJobRunner::ProgressLine() const {
    if (!Job || Job->UnitsTotal() == 0) return "";
    return ProgressText(Job->UnitsDone(), Job->UnitsTotal(), Seconds());
}
