// The debug memo: a plain text view that the window, the thread and the protocol append lines to.
#pragma once

#include <string>

#include <QPlainTextEdit>

#include "line/Common.h"

class TMemo : public QPlainTextEdit, public TDebugMemo {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    // Latin-1 line; from another thread it is queued to the window thread, in order.
    void Append(const std::string& line) override;
    // All lines, for tests and diagnostics.
    QStringList Lines() const;
};
