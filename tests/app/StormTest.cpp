// An operator storm: a seeded random sequence of window actions against the built-in
// ECU simulator while the ECU and the adapter misbehave at random. No action may hang,
// nothing may crash, and after every action the window's controls, the thread and the
// protocol agree with each other. Buttons are also pressed from inside a pending start
// or stop, as an operator's double-click does.
//
// ORLAVEX_STORM_SEED sets the seed, ORLAVEX_STORM_ACTIONS the number of actions.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/OrlavexMain.h"
#include "app/QtWindowLink.h"
#include "sim/SimDevice.h"
#include "WindowTestSupport.h"

namespace {

// Generous: a start takes about 2 s, a stop waits for every queued request, and a
// sanitized build on two busy cores is many times slower.
constexpr qint64 ActionBoundMs = 30000;
// An operator whose stop or start hangs on a halted worker presses "Kill Thread" again.
constexpr int RescueAfterMs = 6000;

unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

QByteArray Garbage(std::mt19937& random) {
    QByteArray bytes;
    const int n = 1 + static_cast<int>(random() % 4000);
    for (int i = 0; i < n; ++i) bytes.append(static_cast<char>(random() & 0xFF));
    // Sometimes the file's own vocabulary in between.
    if (random() % 2) bytes.append("\nr,1,0x40,Storm,2,V,1,0x01,W,2,\"#scaling,list,1\",\"#list,nowhere\";\n");
    return bytes;
}

}  // namespace

class TestStorm : public QObject {
    Q_OBJECT
private slots:
    void storm();

private:
    struct TAction {
        const char* name;
        int weight;
        std::function<void()> run;
    };

    void Click(QPushButton* button) { button->click(); }
    TSimDevice* Sim() const {
        return dynamic_cast<TSimDevice*>(Form->GetCommPort()->Handle());
    }
    void InjectFault();
    void CheckStates(const char* after);

    std::unique_ptr<TScratchCurrentFolder> Folder;
    std::unique_ptr<TErrorBoxRecorder> Errors;
    std::unique_ptr<TOrlavexForm> Form;
    std::mt19937 Random;
    bool ControlsTrusted = true;  // no open or close ended in an error since the last good one
    std::string InWaitFault;  // what a press from inside a wait found wrong
    int InWaitPresses = 0;
    int Rescues = 0;
    int Faults = 0;
    int Vanished = 0;
};

void TestStorm::InjectFault() {
    TSimDevice* sim = Sim();
    if (!sim) return;
    TEcuFaults f;
    switch (Random() % 12) {
        case 0: f.Silent = true; break;
        case 1: f.SyncByte = 0x54; break;
        case 2: f.KeyByteCount = 1; break;
        case 3:
        case 4:
            f.Complement = Random() % 2 ? TByteFault::Missing : TByteFault::Wrong;
            f.ComplementBlock = 1 + static_cast<int32_t>(Random() % 4);
            f.ComplementByte = 1 + static_cast<int32_t>(Random() % 4);
            break;
        case 5:
            f.Echo = Random() % 2 ? TByteFault::Missing : TByteFault::Wrong;
            f.EchoByte = 1 + static_cast<int32_t>(Random() % 8);
            break;
        case 6:
            f.NoiseBeforeBlock = 1 + static_cast<int32_t>(Random() % 3);
            f.NoiseByte = static_cast<uint8_t>(Random());
            break;
        case 7: f.StopAfterChainBlocks = 1 + static_cast<int32_t>(Random() % 3); break;
        case 8:
            // The adapter is pulled out, now or a few bytes later.
            if (Random() % 2) {
                sim->Vanish();
            } else {
                f.VanishAfterBytes = static_cast<int64_t>(Random() % 40);
            }
            ++Vanished;
            break;
        default: break;  // a sound ECU again
    }
    sim->SetFaults(f);
    ++Faults;
}

void TestStorm::CheckStates(const char* after) {
    TIso9141Thread* thread = &Form->Session()->Thread();
    const bool open = Form->GetCommPort()->IsOpen();
    // Every action has returned: no start is under way.
    QVERIFY2(!thread->IsStarting(), after);
    // A running communication has its protocol (after "Kill Thread" it still counts as
    // running, and the port may then be closed under it).
    if (thread->IsRunning()) QVERIFY2(Form->GetProtocol() != nullptr, after);
    // The worker is inside the protocol until it has halted: it may not be gone then.
    if (!thread->IsSuspended()) QVERIFY2(Form->GetProtocol() != nullptr, after);
    // Presses from inside a wait found the same.
    QVERIFY2(InWaitFault.empty(), (std::string(after) + ": " + InWaitFault).c_str());
    // The buttons show the session's state, whatever ended in an error; a change that no
    // press made (the worker giving up) is followed within a moment.
    auto buttonsShowTheState = [this] {
        const TSessionState state = Form->Session()->State();
        const std::pair<QWidget*, TSessionAction> shown[] = {
            {Form->ButtonOpenCom, TSessionAction::Open},   {Form->ComboBoxComPort, TSessionAction::PortSettings},
            {Form->CheckBoxSetDTR, TSessionAction::PortSettings}, {Form->ButtonCloseCom, TSessionAction::Close},
            {Form->ButtonStartCom, TSessionAction::Start}, {Form->ButtonStopCom, TSessionAction::Stop},
            {Form->AbortAction, TSessionAction::Kill},     {Form->ButtonIdentification, TSessionAction::Service}};
        for (const auto& [widget, need] : shown)
            if (widget->isEnabled() != ActionAvailable(need, state)) return false;
        return true;
    };
    (void)open;
    QTRY_VERIFY2_WITH_TIMEOUT(buttonsShowTheState(), after, 2000);
    // Every error box had something to say.
    for (const QString& m : Errors->Messages) QVERIFY2(!m.trimmed().isEmpty(), after);
}

void TestStorm::storm() {
    const unsigned seed = EnvNumber("ORLAVEX_STORM_SEED", 20261216);
    const unsigned actions = EnvNumber("ORLAVEX_STORM_ACTIONS", 1000);
    qInfo("storm: seed %u, %u actions (ORLAVEX_STORM_SEED, ORLAVEX_STORM_ACTIONS)", seed, actions);
    Random.seed(seed);

    Folder = std::make_unique<TScratchCurrentFolder>();
    const QByteArray good = ExampleDefinitions();
    QVERIFY(!good.isEmpty());
    Folder->Write(QStringLiteral("orlavex.def"), good);
    Errors = std::make_unique<TErrorBoxRecorder>();
    Form = std::make_unique<TOrlavexForm>();
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    Form->ComboBoxComPort->setEditText(QStringLiteral("sim"));
    Form->CheckBoxSetDTR->setChecked(true);
    // The dump reads and the RAM read behind hidden controls need their fields enabled.
    Form->MaskEditLength->setEnabled(true);
    Form->MaskEditAddress->setEnabled(true);
    Form->MaskEditSnapShot->setEnabled(true);
    Form->ButtonReadRAM2->setEnabled(true);
    Form->ButtonReadSnapShot->setEnabled(true);

    // Inside a start or a stop the window keeps dispatching: presses land there too.
    bool inBlocking = false;
    int blockingSerial = 0;
    auto rescue = [&] {
        const int serial = ++blockingSerial;
        QTimer::singleShot(RescueAfterMs, Form.get(), [&, serial] {
            if (inBlocking && blockingSerial == serial) {
                ++Rescues;
                Click(Form->AbortAction);
            }
        });
    };
    std::vector<TAction> table;
    // Runs one action; an open or close that was pressed and ended in an error leaves
    // the controls as they were, so they are not compared until the next good one.
    std::function<void(size_t)> perform = [&](size_t pick) {
        const TAction& action = table[pick];
        const std::string name = action.name;
        QPushButton* portButton =
            name == "open" ? Form->ButtonOpenCom : name == "close" ? Form->ButtonCloseCom : nullptr;
        const bool pressed = portButton && portButton->isEnabled();
        const qsizetype errorsBefore = Errors->Messages.size();
        action.run();
        if (pressed) ControlsTrusted = Errors->Messages.size() == errorsBefore;
    };
    // Presses that land while a start or stop waits (a timer firing inside its wait, as
    // a double-click does); start and stop are pressed there too, even when disabled.
    auto nested = [&](int withinMs) {
        const int n = 1 + static_cast<int>(Random() % 3);
        for (int i = 0; i < n; ++i) {
            const int delay = static_cast<int>(Random() % static_cast<unsigned>(withinMs));
            const size_t pick = Random() % table.size();
            QTimer::singleShot(delay, Form.get(), [&, pick] {
                const std::string name = table[pick].name;
                const bool waiting = Form->GetLink()->ActiveWaits() > 0;
                if (name == "pump") return;
                if (name == "start" || name == "stop") {
                    if (!waiting) return;  // not a wait any more: left to the main loop
                    Form->Guarded([&] { name == "start" ? Form->StartComm() : Form->StopComm(); });
                } else {
                    perform(pick);
                }
                if (!waiting) return;
                ++InWaitPresses;
                TIso9141Thread* thread = &Form->Session()->Thread();
                if (!thread->IsSuspended() && Form->GetProtocol() == nullptr && InWaitFault.empty())
                    InWaitFault = name + " from inside a wait left the worker without its protocol";
            });
        }
    };
    table = {
        {"open", 6, [&] { Click(Form->ButtonOpenCom); }},
        {"close", 4, [&] { Click(Form->ButtonCloseCom); }},
        {"start", 3,
         [&] {
             nested(2500);  // a start waits about two seconds for the wake-up
             rescue();
             inBlocking = true;
             Click(Form->ButtonStartCom);
             inBlocking = false;
         }},
        {"stop", 4,
         [&] {
             nested(150);  // a stop waits for the requests still queued
             rescue();
             inBlocking = true;
             Click(Form->ButtonStopCom);
             inBlocking = false;
         }},
        {"kill", 2, [&] { Click(Form->AbortAction); }},
        {"identification", 3, [&] { Click(Form->ButtonIdentification); }},
        {"fault codes", 3, [&] { Click(Form->ButtonReadFaultcodes); }},
        {"clear fault codes", 2, [&] { Click(Form->ButtonClearFaultcodes); }},
        {"ADC", 3, [&] { Click(Form->ButtonReadADC71); }},
        {"RAM cells", 3, [&] { Click(Form->ButtonReadRAM71); }},
        {"EEPROM dump", 1, [&] { Click(Form->ButtonReadEEPROM); }},
        {"RAM dump", 1, [&] { Click(Form->ButtonReadRAMall); }},
        {"ROM dump", 1, [&] { Click(Form->ButtonReadRom); }},
        {"RAM read", 2,
         [&] {
             Form->MaskEditLength->setText(QString::number(Random() % 300));
             Form->MaskEditAddress->setText(QString::number(Random() % 70000));
             Click(Form->ButtonReadRAM2);
         }},
        {"snapshot", 2,
         [&] {
             Form->MaskEditSnapShot->setText(QString::number(Random() % 5));
             Click(Form->ButtonReadSnapShot);
         }},
        {"login", 2, [&] { Click(Form->ButtonLogin); }},
        {"adaptation read", 1, [&] { Click(Form->ButtonAdapRead); }},
        {"adaptation test", 1, [&] { Click(Form->ButtonAdapTest); }},
        {"adaptation save", 1, [&] { Click(Form->ButtonAdapSave); }},
        {"load definitions", 3,
         [&] {
             Folder->Write(QStringLiteral("orlavex.def"), Random() % 4 ? good : Garbage(Random));
             Click(Form->ButtonLoadDef);
         }},
        {"ADC selection", 2,
         [&] {
             if (Form->ComboBox_ADC_71->count() > 0)
                 Form->ComboBox_ADC_71->setCurrentIndex(static_cast<int>(Random() % Form->ComboBox_ADC_71->count()));
         }},
        {"ECU fault", 4, [&] { InjectFault(); }},
        {"pump", 8, [&] { QTest::qWait(static_cast<int>(Random() % 400)); }},
    };
    int totalWeight = 0;
    for (const TAction& a : table) totalWeight += a.weight;

    QElapsedTimer whole;
    whole.start();
    qint64 slowest = 0;
    const char* slowestName = "";
    for (unsigned step = 0; step < actions; ++step) {
        int r = static_cast<int>(Random() % static_cast<unsigned>(totalWeight));
        size_t pick = 0;
        while (r >= table[pick].weight) r -= table[pick++].weight;
        const TAction& action = table[pick];
        const std::string what = std::to_string(step) + ": " + action.name;

        QElapsedTimer t;
        t.start();
        perform(pick);
        QCoreApplication::processEvents();
        const qint64 ms = t.elapsed();
        if (ms > slowest) {
            slowest = ms;
            slowestName = action.name;
        }
        QVERIFY2(ms < ActionBoundMs, (what + " took " + std::to_string(ms) + " ms").c_str());

        CheckStates(what.c_str());
        if (QTest::currentTestFailed()) return;
    }
    qInfo("storm: %u actions in %lld ms, slowest %lld ms (%s), %d faults (%d adapters pulled out), %d presses "
          "inside a wait, %d rescue presses, %lld error boxes, %lld memo lines",
          actions, static_cast<long long>(whole.elapsed()), static_cast<long long>(slowest), slowestName, Faults,
          Vanished, InWaitPresses, Rescues, static_cast<long long>(Errors->Messages.size()),
          static_cast<long long>(Form->Memo1->Lines().size()));

    QStringList kinds;
    for (const QString& m : Errors->Messages)
        if (!kinds.contains(m.left(60))) kinds << m.left(60);
    qInfo("storm: error boxes seen: %s", qPrintable(kinds.join(" | ")));

    // The session can always be brought down: stop (with a rescue press), close, and the
    // window goes without waiting on anything.
    if (Form->Session()->Running()) {
        rescue();
        inBlocking = true;
        Click(Form->ButtonStopCom);
        inBlocking = false;
    }
    QTRY_VERIFY_WITH_TIMEOUT(Form->Session()->Parked(), ActionBoundMs);
    QElapsedTimer t;
    t.start();
    Form.reset();
    QVERIFY(t.elapsed() < ActionBoundMs);
}

QTEST_MAIN(TestStorm)
#include "StormTest.moc"
