#include "app/DebugMemo.h"

#include <QTextBlock>
#include <QThread>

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
        appendPlainText(text);
    } else {
        QMetaObject::invokeMethod(this, [this, text] { appendPlainText(text); }, Qt::QueuedConnection);
    }
}

QStringList TMemo::Lines() const {
    QStringList lines;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}
