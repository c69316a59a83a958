// The live plot: an offscreen Live Data window polling the simulator with 8 plotted rows
// and a one-hour plot window holding one hour of samples (as fast as a single entry comes
// at 10400 baud, about 43 a second); then 10 s of new samples at 50 a second: plot
// updates per second, the longest gap of a 1 ms timer meanwhile, the samples' memory.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QSpinBox>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/LanePlot.h"
#include "app/LiveDataWindow.h"
#include "app/OrlavexMain.h"
#include "bench/BenchSupport.h"

using namespace bench;

namespace {

void SetText(QComboBox* box, const QString& text) {
    if (box->isEditable()) box->setEditText(text);
    else {
        if (box->findText(text) < 0) box->addItem(text);
        box->setCurrentText(text);
    }
}

bool Check(QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text) {
            list->item(i)->setCheckState(Qt::Checked);
            return true;
        }
    return false;
}

bool Wait(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// Resident memory of the process, MiB.
double ResidentMiB() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string workDir = ScratchDir() + "/plot";
    std::filesystem::create_directories(workDir);
    std::filesystem::copy_file(SourceDir() + "/examples/orlavex.def", workDir + "/orlavex.def",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::current_path(workDir);

    TOrlavexForm form;
    form.show();
    form.ButtonLoadDefClick();
    SetText(form.ComboBoxComPort, "sim");
    SetText(form.BaudRate, "4800");  // the example model's rate
    form.ButtonOpenComm();
    form.StartComm();
    if (!form.Session()->Running()) {
        std::fprintf(stderr, "the simulated ECU did not wake\n");
        return 1;
    }
    Wait([] { return false; }, 1000);  // the identification blocks
    form.ButtonLiveDataClick();
    TLiveDataWindow* w = form.LiveData();
    if (!w) {
        std::fprintf(stderr, "no Live Data window\n");
        return 1;
    }
    for (const char* name : {"ADC: Battery voltage", "RAM: Engine speed", "RAM: Throttle angle",
                             "RAM: Intake air temperature", "RAM: Injection time", "RAM: Ignition advance",
                             "RAM: Lambda", "RAM: Vehicle speed"})
        if (!Check(w->ListEntries, QString::fromLatin1(name))) {
            std::fprintf(stderr, "no entry %s\n", name);
            return 1;
        }
    w->SpinWindow->setValue(3600);
    w->SpinInterval->setValue(600000);  // one real cycle; the rest of the samples come from here
    w->StartPolling();
    if (!Wait([&] { return w->Poller().Cycles() >= 1; }, 10000) || w->Trace().Series() != 8) {
        std::fprintf(stderr, "polling: %lld cycles, %zu series\n", static_cast<long long>(w->Poller().Cycles()),
                     w->Trace().Series());
        return 1;
    }

    // One hour of samples: waveforms with a short spike now and then, as an engine gives.
    const double rss0 = ResidentMiB();
    const double rate = 43;
    double t = w->Trace().End();
    std::vector<std::optional<double>> values(8);
    auto sample = [&](double at) {
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = 100 * std::sin(at * (0.01 + 0.003 * static_cast<double>(k))) +
                        (static_cast<long>(at * rate) % 997 == 0 ? 400 : 0);
        w->AddSample(at, values);
    };
    const long preload = static_cast<long>(3600 * rate);
    for (long i = 0; i < preload; ++i) sample(t += 1 / rate);
    const double rss1 = ResidentMiB();
    const size_t samples = w->Trace().Size();
    const double traceMiB = static_cast<double>(w->Trace().Bytes()) / (1024.0 * 1024.0);

    // 10 s of new samples at 50 a second while the window's own timer draws.
    QElapsedTimer clock;
    qint64 lastTick = 0, longestStall = 0;
    QTimer ticker, feeder;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    feeder.setInterval(20);
    QObject::connect(&feeder, &QTimer::timeout, [&] { sample(t += 0.02); });
    const int64_t updates0 = w->PlotUpdates();
    clock.start();
    ticker.start();
    feeder.start();
    Wait([] { return false; }, 10000);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    ticker.stop();
    feeder.stop();
    const double perSecond = static_cast<double>(w->PlotUpdates() - updates0) / seconds;
    const double stallMs = static_cast<double>(longestStall) / 1e6;
    // Where an update's time goes: the thinning and handing over of the points, and the
    // drawing of the plot.
    std::vector<double> drawMs, paintMs, thinMs;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer d;
        d.start();
        size_t n = 0;
        for (size_t k = 0; k < 8; ++k) n += w->Trace().Points(k, t - 3600, t, TLiveDataWindow::kLivePlotSlices).size();
        thinMs.push_back(static_cast<double>(d.nsecsElapsed()) / 1e6);
        if (i == 0) std::printf("thinned: %zu points\n", n);
    }
    std::printf("thinning alone: %s\n", Describe(Distribute(thinMs), "ms", 3).c_str());
    for (int i = 0; i < 30; ++i) {
        sample(t += 0.02);
        QElapsedTimer d;
        d.start();
        w->DrawPlot();
        drawMs.push_back(static_cast<double>(d.nsecsElapsed()) / 1e6);
        d.restart();
        w->Plot->repaint();
        paintMs.push_back(static_cast<double>(d.nsecsElapsed()) / 1e6);
    }
    w->StopPolling();
    form.StopComm();
    std::printf("update: points %s; drawing %s\n", Describe(Distribute(drawMs), "ms", 2).c_str(),
                Describe(Distribute(paintMs), "ms", 2).c_str());
    Info("8 live plot: an update's points (thinning) / drawing, p50",
         Fixed(Distribute(drawMs).P50, 1) + " / " + Fixed(Distribute(paintMs).P50, 1) + " ms");

    std::printf("plot: %zu samples x 8 series kept (%s MiB of samples, resident %s -> %s MiB), %s updates/s, "
                "longest stall %s ms\n",
                samples, Fixed(traceMiB, 1).c_str(), Fixed(rss0, 1).c_str(), Fixed(rss1, 1).c_str(),
                Fixed(perSecond, 1).c_str(), Fixed(stallMs, 1).c_str());
    Info("8 live plot: samples kept, 8 series, one-hour window", std::to_string(samples) + " (" + Fixed(traceMiB, 1) +
                                                                    " MiB; resident +" + Fixed(rss1 - rss0, 1) + " MiB)");
    Goal("8 live plot: updates per second, 8 series, 1 h of samples", Fixed(perSecond, 1), ">= 20", perSecond >= 20);
    Goal("8 live plot: longest event-loop stall meanwhile", Fixed(stallMs, 1) + " ms", "< 50 ms", stallMs < 50);
    return 0;
}
