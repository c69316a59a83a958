#include "app/DebugMemo.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QThread>
#include <QTimer>

namespace {
// A view append costs far more per call than per line, so waiting lines go in together;
// a long run is spread over several turns of the event loop so that the window stays live.
constexpr int kLinesPerCall = 256;
constexpr qint64 kTurnBudgetMs = 15;
}  // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);  // the memo only grows; no undo history to keep
}

void TMemo::Append(const std::string& line) {
    const QString text = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    if (QThread::currentThread() == thread()) {
        Pending << text;
        ScheduleFlush();
    } else {
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                Pending << text;
                ScheduleFlush();
            },
            Qt::QueuedConnection);
    }
}

void TMemo::ScheduleFlush() {
    if (FlushScheduled) return;
    FlushScheduled = true;
    QTimer::singleShot(0, this, [this] {
        FlushScheduled = false;
        FlushSome();
    });
}

void TMemo::FlushSome() {
    QElapsedTimer turn;
    turn.start();
    qsizetype done = 0;
    while (done < Pending.size() && turn.elapsed() < kTurnBudgetMs) {
        const qsizetype n = std::min<qsizetype>(kLinesPerCall, Pending.size() - done);
        appendPlainText(Pending.mid(done, n).join(QLatin1Char('\n')));
        done += n;
    }
    Pending.erase(Pending.begin(), Pending.begin() + done);
    if (!Pending.isEmpty()) ScheduleFlush();
}

void TMemo::FlushPending() {
    while (!Pending.isEmpty()) {
        const qsizetype n = std::min<qsizetype>(kLinesPerCall, Pending.size());
        appendPlainText(Pending.mid(0, n).join(QLatin1Char('\n')));
        Pending.erase(Pending.begin(), Pending.begin() + n);
    }
}

QStringList TMemo::Lines() const {
    const_cast<TMemo*>(this)->FlushPending();
    QStringList lines;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}
