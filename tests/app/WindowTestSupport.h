// Helpers shared by the window's test programs.
#pragma once

#include <functional>

#include <memory>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "app/DebugMemo.h"
#include "app/ErrorBox.h"
#include "app/OrlavexMain.h"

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

// The main window shown in a fresh folder that holds a definition file (the example one
// unless the test gives its own), its port set to the built-in simulator, error boxes
// recorded. A test class derives from it (with its own form class where it overrides one
// of the window's questions) and calls OpenSimWindow from init() and CloseSimWindow from
// cleanup().
template <class TForm = TOrlavexForm>
class TSimWindowFixtureOf {
protected:
    // False when the window was not shown. beforeShow runs on the new form, e.g. to give
    // its port another simulated ECU.
    bool OpenSimWindow(const QByteArray& definitions = ExampleDefinitions(),
                       const std::function<void(TForm&)>& beforeShow = {}) {
        Folder = std::make_unique<TScratchCurrentFolder>();
        Folder->Write(QStringLiteral("orlavex.def"), definitions);
        // Settings go to the scratch folder, never to the user's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder->Path(QStringLiteral("config")));
        Errors = std::make_unique<TErrorBoxRecorder>();
        Form = std::make_unique<TForm>();
        if (beforeShow) beforeShow(*Form);
        Form->show();
        if (!QTest::qWaitForWindowExposed(Form.get())) return false;
        Form->ComboBoxComPort->setEditText(QStringLiteral("sim"));
        return true;
    }
    void CloseSimWindow() {
        if (Form && Form->Session()->Running()) Form->StopComm();
        Form.reset();
        Errors.reset();
        Folder.reset();
    }

    std::unique_ptr<TScratchCurrentFolder> Folder;
    std::unique_ptr<TErrorBoxRecorder> Errors;
    std::unique_ptr<TForm> Form;
};
using TSimWindowFixture = TSimWindowFixtureOf<>;
