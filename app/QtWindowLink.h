// The thread's link to the window thread: queued calls in order, and waits that keep
// the window's event loop running.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <QObject>

#include "base/Events.h"

class QEventLoop;
class QWidget;

class TQtWindowLink;

// Lives on the window thread and receives wake-ups by name, so that nothing but the
// wake-up itself travels through Qt's queue.
class TQtLinkWaker : public QObject {
    Q_OBJECT
public:
    explicit TQtLinkWaker(TQtWindowLink* link) : Link(link) {}
    Q_INVOKABLE void RunNext();
    Q_INVOKABLE void WakeWaits();

private:
    TQtWindowLink* Link;
};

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
    friend class TQtLinkWaker;
    void RunNext();    // window thread: the oldest posted call
    void WakeWaits();  // window thread: ends every wait whose event is set
    struct Wait {
        TEvent* Event;
        QEventLoop* Loop;
    };
    QWidget* ErrorParent;
    // The posted calls cross threads here, under a lock of our own: Qt's queue only
    // says that one is waiting.
    std::mutex PendingMutex;
    std::deque<std::function<void()>> Pending;
    TQtLinkWaker Waker;
    std::vector<Wait> Waits;
};
