#include "app/ErrorBox.h"

#include <QDateTime>
#include <QMessageBox>
#include <QWidget>

namespace {
TErrorBoxHook& Hook() {
    static TErrorBoxHook hook;
    return hook;
}
}  // namespace

void SetErrorBoxHook(TErrorBoxHook hook) { Hook() = std::move(hook); }

namespace {
TQuestionHook& QuestionHook() {
    static TQuestionHook hook;
    return hook;
}
}  // namespace

void SetQuestionHook(TQuestionHook hook) { QuestionHook() = std::move(hook); }

bool AskYesNo(QWidget* parent, const QString& question) {
    if (QuestionHook()) return QuestionHook()(question);
    // Every question guards something that cannot be undone: Enter, or a hasty click on
    // the focused button, gives the safe answer.
    return QMessageBox::question(parent, QStringLiteral("Orlavex"), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void ShowErrorBox(QWidget* parent, const QString& message) {
    if (Hook()) {
        Hook()(message);
        return;
    }
    QMessageBox::critical(parent, QStringLiteral("Orlavex"), message);
}

QString ExceptionMessage(const std::exception& e) {
    const QByteArray bytes(e.what());
    // Messages quote texts from the definition file or the ECU, which are Latin-1.
    const QString utf8 = QString::fromUtf8(bytes);
    if (utf8.contains(QChar::ReplacementCharacter)) return QString::fromLatin1(bytes);
    return utf8;
}

bool TQuietGuard::Run(const std::function<void()>& fn) {
    QString message;
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        message = ExceptionMessage(e);
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (message != Last || now - LastAt >= kQuietMs) {
        Last = message;
        LastAt = now;
        if (Report) Report(message);
    }
    return false;
}

bool RunGuarded(QWidget* parent, const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        ShowErrorBox(parent, ExceptionMessage(e));
    } catch (...) {
        ShowErrorBox(parent, QStringLiteral("Unknown error"));
    }
    return false;
}

TOrlavexApplication::TOrlavexApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TOrlavexApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    RunGuarded(activeWindow(), [&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
