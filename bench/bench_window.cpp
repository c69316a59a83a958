// Presentation: the results of a 1024-block RAM dump through NewDataEvent into the memo
// of an offscreen window (total time, longest stall of the event loop meanwhile), and
// the cost of appending a memo line with few and with 100,000 lines in the memo.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <cstdio>

#include "app/DebugMemo.h"
#include "app/OrlavexMain.h"
#include "bench/BenchSupport.h"
#include "line/Sequence.h"

using namespace bench;

namespace {

// Answers every read at once, as an ECU on an infinitely fast line would, so that only
// the window's side of the road is measured.
class TInstantProtocol : public TKwpProtocol {
public:
    using TKwpProtocol::TKwpProtocol;
    bool ExecuteRequest(TSequenceObject* request) override {
        for (int i = 0; i < request->RequestCount(); ++i) {
            const TSmallIntArray* d = request->RequestData(i);
            const int count = d && !d->empty() ? (*d)[0] : 0;
            auto data = std::make_unique<TSmallIntArray>();
            for (int k = 0; k < count; ++k) data->push_back(static_cast<int16_t>((k * 37 + Executed) & 0xFF));
            request->AddResponse(std::make_unique<TSequence>(0xFE, std::move(data)));
        }
        ++Executed;
        return true;
    }
    std::atomic<int> Executed{0};
};

// Lines a memo still holds back from its view (none for a memo that appends at once).
template <class M> int Pending(M* memo) {
    if constexpr (requires { memo->PendingLines(); }) return memo->PendingLines();
    else return 0;
}
template <class M> void Flush(M* memo) {
    if constexpr (requires { memo->FlushPending(); }) memo->FlushPending();
}

void SetText(QComboBox* box, const QString& text) {
    if (box->isEditable()) box->setEditText(text);
    else {
        if (box->findText(text) < 0) box->addItem(text);
        box->setCurrentText(text);
    }
}

// Seconds per appended line over batches of 1000, median of the batches.
double AppendCost(TMemo* memo, int batches) {
    std::vector<double> perLine;
    for (int b = 0; b < batches; ++b) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 1000; ++i) memo->Append("RAM 0x1230: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
        Flush(memo);
        QCoreApplication::processEvents();  // what the append left for the event loop
        perLine.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0 / 1e9);
    }
    return Distribute(perLine).P50;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string workDir = ScratchDir() + "/window";
    std::filesystem::create_directories(workDir);
    std::filesystem::current_path(workDir);  // the thread's log goes here

    TOrlavexForm form;
    form.show();
    SetText(form.ComboBoxComPort, "sim");
    SetText(form.BaudRate, "4800");
    form.ButtonOpenComm();
    form.StartComm();
    TIso9141Thread* thread = &form.Session()->Thread();
    if (!thread->IsRunning()) {
        std::fprintf(stderr, "the simulated ECU did not wake\n");
        return 1;
    }
    // Let the identification blocks come in, then answer without a line.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    TInstantProtocol instant(thread);
    thread->SetProtocol(&instant);

    const int linesBefore = form.Memo1->document()->blockCount();
    QElapsedTimer clock;
    qint64 lastTick = 0, longestStall = 0, doneAt = -1, candidate = -1;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
        // Done when every request was answered, the window took every result and the memo
        // shows every line, seen on
        // two ticks in a row (the worker adds a result just after answering it).
        const bool drained =
            instant.Executed == 1024 && thread->ResultCount() == 0 && Pending(form.Memo1) == 0;
        if (doneAt < 0 && drained && candidate >= 0) doneAt = candidate;
        candidate = drained ? (candidate < 0 ? now : candidate) : -1;
    });
    clock.start();
    ticker.start();
    form.ReadRAM();  // 1024 requests of 16 bytes
    QElapsedTimer limit;
    limit.start();
    while (doneAt < 0 && limit.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    const int linesAfter = form.Memo1->document()->blockCount();
    thread->SetProtocol(form.GetProtocol());

    const double totalMs = static_cast<double>(doneAt) / 1e6;
    const double stallMs = static_cast<double>(longestStall) / 1e6;
    std::printf("dump presented: %d memo lines in %s ms, longest stall %s ms\n", linesAfter - linesBefore,
                Fixed(totalMs, 1).c_str(), Fixed(stallMs, 1).c_str());
    Goal("5 window: 1024-block RAM dump presented, total", doneAt < 0 ? "not finished" : Fixed(totalMs, 1) + " ms",
         "< 1000 ms", doneAt >= 0 && totalMs < 1000);
    Goal("5 window: longest event-loop stall meanwhile", Fixed(stallMs, 1) + " ms", "<= 50 ms",
         doneAt >= 0 && stallMs <= 50);

    // Appending with few lines and with 100,000 lines in the memo.
    TMemo* memo = form.Memo1;
    memo->clear();
    const double small = AppendCost(memo, 15);
    const int fill = 100000 - memo->document()->blockCount();
    for (int i = 0; i < fill; ++i) memo->Append("filler line " + std::to_string(i));
    Flush(memo);
    QCoreApplication::processEvents();
    const int filled = memo->document()->blockCount();
    const double large = AppendCost(memo, 15);
    const double ratio = large / small;
    std::printf("append: %s us a line near empty, %s us with %d lines\n", Fixed(small * 1e6, 2).c_str(),
                Fixed(large * 1e6, 2).c_str(), filled);
    Goal("5 window: memo append cost, 100,000 lines vs near empty",
         Fixed(ratio, 2) + "x (" + Fixed(small * 1e6, 1) + " -> " + Fixed(large * 1e6, 1) + " us a line)", "<= 1.5x",
         ratio <= 1.5);

    form.StopComm();
    return 0;
}
