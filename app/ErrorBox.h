// The application's standard error box, and the guard every handler runs in.
#pragma once

#include <exception>
#include <functional>

#include <QApplication>
#include <QString>

class QWidget;

// Replaces the modal box (tests record the message instead); an empty hook restores it.
using TErrorBoxHook = std::function<void(const QString& message)>;
void SetErrorBoxHook(TErrorBoxHook hook);

void ShowErrorBox(QWidget* parent, const QString& message);

// A yes/no question in a modal box, No the default; a hook answers instead (tests), an
// empty one restores it.
using TQuestionHook = std::function<bool(const QString& question)>;
void SetQuestionHook(TQuestionHook hook);
bool AskYesNo(QWidget* parent, const QString& question);

// The operator-facing text of an exception; Latin-1 texts from files are kept readable.
QString ExceptionMessage(const std::exception& e);

// Runs fn; an exception leaving it is shown in the error box and goes no further.
// True when fn ended normally.
bool RunGuarded(QWidget* parent, const std::function<void()>& fn);

// For what runs by itself (a timer, a poller, a background loop): a box there would come
// back at every tick and block the window, so an exception goes to report instead, once
// while the same message repeats (again after kQuietMs).
class TQuietGuard {
public:
    explicit TQuietGuard(std::function<void(const QString& message)> report) : Report(std::move(report)) {}
    bool Run(const std::function<void()>& fn);
    static constexpr qint64 kQuietMs = 10000;

private:
    std::function<void(const QString&)> Report;
    QString Last;
    qint64 LastAt = 0;
};

// The application object: an exception that escapes an event handler reaches the
// error box and the program goes on.
class TOrlavexApplication : public QApplication {
public:
    TOrlavexApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
