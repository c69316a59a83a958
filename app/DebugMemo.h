// The debug memo: a plain text view that the window, the thread and the protocol append lines to.
#pragma once

#include <string>

#include <QPlainTextEdit>
#include <QStringList>

#include "base/Common.h"

class TMemo : public QPlainTextEdit, public TDebugMemo {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    // Latin-1 line; from another thread it is queued to the window thread, in order.
    void Append(const std::string& line) override;
    // All lines, for tests and diagnostics (lines still waiting are put in first).
    QStringList Lines() const;
    // Lines appended but not yet in the view.
    int PendingLines() const { return static_cast<int>(Pending.size()); }
    // Puts every waiting line into the view now.
    void FlushPending();

private:
    void FlushSome();
    void ScheduleFlush();
    QStringList Pending;
    bool FlushScheduled = false;
};
