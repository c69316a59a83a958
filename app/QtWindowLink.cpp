#include "app/QtWindowLink.h"

#include <algorithm>

#include <QEventLoop>

#include "app/ErrorBox.h"

TQtWindowLink::TQtWindowLink(QObject* target, QWidget* errorParent) : Target(target), ErrorParent(errorParent) {
    Waker.moveToThread(target->thread());
}

TQtWindowLink::~TQtWindowLink() = default;

void TQtWindowLink::Post(std::function<void()> fn) {
    QWidget* parent = ErrorParent;
    QMetaObject::invokeMethod(
        Target, [fn = std::move(fn), parent] { RunGuarded(parent, fn); }, Qt::QueuedConnection);
}

void TQtWindowLink::WakeWaits() {
    for (const Wait& w : Waits)
        if (w.Event->IsSet()) w.Loop->quit();
}

void TQtWindowLink::WaitPumping(TEvent& event) {
    if (event.IsSet()) return;
    // The watcher may run on any thread and after this wait has ended; it only
    // queues a call to Waker, which outlives every event of the thread.
    QObject* waker = &Waker;
    event.SetWatcher([this, waker] {
        QMetaObject::invokeMethod(waker, [this] { WakeWaits(); }, Qt::QueuedConnection);
    });
    QEventLoop loop;
    Waits.push_back({&event, &loop});
    while (!event.IsSet()) {
        // exec returns at once (-1) when the application is quitting; do not spin then.
        if (loop.exec() != 0) break;
    }
    Waits.erase(std::find_if(Waits.begin(), Waits.end(), [&](const Wait& w) { return w.Loop == &loop; }));
}
