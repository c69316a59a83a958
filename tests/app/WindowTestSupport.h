// Helpers shared by the window's test programs.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "app/DebugMemo.h"
#include "app/ErrorBox.h"

// Records error-box messages instead of showing a modal box.
class TErrorBoxRecorder {
public:
    TErrorBoxRecorder() {
        SetErrorBoxHook([this](const QString& m) { Messages << m; });
        // Questions are answered "yes" and recorded.
        SetQuestionHook([this](const QString& q) {
            Questions << q;
            return true;
        });
    }
    ~TErrorBoxRecorder() {
        SetErrorBoxHook({});
        SetQuestionHook({});
    }
    QStringList Messages;
    QStringList Questions;
};

// Runs the test in a fresh folder (the log and the definition file live in the current folder).
class TScratchCurrentFolder {
public:
    TScratchCurrentFolder() : Old(QDir::currentPath()) { QDir::setCurrent(Dir.path()); }
    ~TScratchCurrentFolder() { QDir::setCurrent(Old); }
    QString Path(const QString& name) const { return Dir.filePath(name); }
    void Write(const QString& name, const QByteArray& content) const {
        QFile f(Path(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
    }
    QByteArray Read(const QString& name) const {
        QFile f(Path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir Dir;
    QString Old;
};

inline QByteArray ExampleDefinitions() {
    QFile f(QStringLiteral(ORLAVEX_SOURCE_DIR "/examples/orlavex.def"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The memo lines from index `from` on.
inline QStringList LinesFrom(const TMemo* memo, int from) { return memo->Lines().mid(from); }
