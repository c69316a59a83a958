#include "app/QtWindowLink.h"

#include <algorithm>

#include <QEventLoop>

#include "app/ErrorBox.h"

void TQtLinkWaker::RunNext() { Link->RunNext(); }
void TQtLinkWaker::WakeWaits() { Link->WakeWaits(); }

TQtWindowLink::TQtWindowLink(QObject* target, QWidget* errorParent) : ErrorParent(errorParent), Waker(this) {
    Waker.moveToThread(target->thread());
}

TQtWindowLink::~TQtWindowLink() = default;

void TQtWindowLink::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(PendingMutex);
        Pending.push_back(std::move(fn));
    }
    QMetaObject::invokeMethod(&Waker, "RunNext", Qt::QueuedConnection);
}

void TQtWindowLink::RunNext() {
    // One call per wake-up: a call that opens a nested event loop (an error box) lets
    // the later ones run there, still in the order they were posted.
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(PendingMutex);
        if (Pending.empty()) return;
        fn = std::move(Pending.front());
        Pending.pop_front();
    }
    RunGuarded(ErrorParent, fn);
}

void TQtWindowLink::WakeWaits() {
    for (const Wait& w : Waits)
        if (w.Event->IsSet()) w.Loop->quit();
}

void TQtWindowLink::WaitPumping(TEvent& event) {
    if (event.IsSet()) return;
    // The watcher may run on any thread and after this wait has ended; it only
    // queues a wake-up for Waker, which outlives every event of the thread.
    QObject* waker = &Waker;
    event.SetWatcher([waker] { QMetaObject::invokeMethod(waker, "WakeWaits", Qt::QueuedConnection); });
    QEventLoop loop;
    Waits.push_back({&event, &loop});
    while (!event.IsSet()) {
        // exec returns at once (-1) when the application is quitting; do not spin then.
        if (loop.exec() != 0) break;
    }
    Waits.erase(std::find_if(Waits.begin(), Waits.end(), [&](const Wait& w) { return w.Loop == &loop; }));
}
