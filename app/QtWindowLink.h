// The thread's link to the window thread: queued calls in order, and waits that keep
// the window's event loop running.
#pragma once

#include <functional>
#include <vector>

#include <QObject>

#include "line/Events.h"

class QEventLoop;
class QWidget;

class TQtWindowLink : public TWindowLink {
public:
    // target: the object whose thread runs the posted calls (the window); errorParent
    // parents the error box of a posted call that throws.
    TQtWindowLink(QObject* target, QWidget* errorParent);
    ~TQtWindowLink() override;
    void Post(std::function<void()> fn) override;
    void WaitPumping(TEvent& event) override;
    // How many waits are in progress (nested waits count each).
    int ActiveWaits() const { return static_cast<int>(Waits.size()); }

private:
    void WakeWaits();  // window thread: ends every wait whose event is set
    struct Wait {
        TEvent* Event;
        QEventLoop* Loop;
    };
    QObject* Target;
    QWidget* ErrorParent;
    QObject Waker;  // lives on the window thread; receives the events' wake-ups
    std::vector<Wait> Waits;
};
