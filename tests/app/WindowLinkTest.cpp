// The link between the worker and the window thread: ordered queued calls and waits
// that keep the window's events running.
#include <atomic>
#include <thread>

#include <QtTest>

#include "app/ErrorBox.h"
#include "app/QtWindowLink.h"
#include "WindowTestSupport.h"

class TestWindowLink : public QObject {
    Q_OBJECT
private slots:
    // Calls posted from two threads each arrive in their own order; none is lost.
    void postKeepsOrder() {
        QWidget window;
        TQtWindowLink link(&window, &window);
        std::vector<int> seen;
        const int perThread = 5000;
        auto producer = [&](int base) {
            for (int i = 0; i < perThread; ++i) link.Post([&seen, base, i] { seen.push_back(base + i); });
        };
        std::thread a(producer, 0), b(producer, 100000);
        a.join();
        b.join();
        QTRY_COMPARE(static_cast<int>(seen.size()), 2 * perThread);
        int lastA = -1, lastB = 99999;
        for (int v : seen) {
            int& last = v >= 100000 ? lastB : lastA;
            QVERIFY(v > last);
            last = v;
        }
    }

    // The wait returns once the event is set from another thread, and runs queued
    // calls and timers while it waits.
    void waitPumpingStaysLive() {
        QWidget window;
        TQtWindowLink link(&window, &window);
        TEvent event;
        bool timerRan = false;
        std::atomic<bool> postedRan{false};
        QTimer::singleShot(20, &window, [&] { timerRan = true; });
        std::thread worker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            link.Post([&] { postedRan = true; });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            event.Set();
        });
        link.WaitPumping(event);
        worker.join();
        QVERIFY(event.IsSet());
        QVERIFY(timerRan);
        QVERIFY(postedRan);
        QCOMPARE(link.ActiveWaits(), 0);
    }

    void waitOnSetEventReturnsAtOnce() {
        QWidget window;
        TQtWindowLink link(&window, &window);
        TEvent event;
        event.Set();
        link.WaitPumping(event);
        QVERIFY(event.IsSet());
    }

    // A wait started inside another ends first; the outer one ends when its own event is
    // set, also when that happened while the inner wait ran.
    void nestedWaits() {
        QWidget window;
        TQtWindowLink link(&window, &window);
        TEvent outer, inner;
        QStringList order;
        QTimer::singleShot(10, &window, [&] {
            order << "inner begins";
            QTimer::singleShot(30, &window, [&] { outer.Set(); });  // the outer one first
            QTimer::singleShot(80, &window, [&] { inner.Set(); });
            link.WaitPumping(inner);
            order << "inner ends";
        });
        link.WaitPumping(outer);
        order << "outer ends";
        QCOMPARE(order, QStringList({"inner begins", "inner ends", "outer ends"}));
    }

    // A posted call that throws shows the error box; the calls after it still run.
    void postedErrorGoesToTheBox() {
        TErrorBoxRecorder errors;
        QWidget window;
        TQtWindowLink link(&window, &window);
        int after = 0;
        link.Post([] { throw EOrlavexError("Range check error"); });
        link.Post([&] { ++after; });
        QTRY_COMPARE(after, 1);
        QCOMPARE(errors.Messages, QStringList({"Range check error"}));
    }

    // Texts from the definition file are Latin-1; the box shows them readable.
    void errorMessagesFromLatin1() {
        TErrorBoxRecorder errors;
        RunGuarded(nullptr, [] { throw EConvertError::Integer("\xB0" "C"); });
        RunGuarded(nullptr, [] { throw std::runtime_error("plain"); });
        QCOMPARE(errors.Messages, QStringList({QString::fromUtf8("'\u00B0C' is not a valid integer value"), "plain"}));
    }
};

QTEST_MAIN(TestWindowLink)
#include "WindowLinkTest.moc"
