// The Live Data window: choose ADC channels and RAM entries of the loaded definition file,
// poll them on the main window's session, see them in a table and a plot, record a CSV.
// It only shows what the poller (live/) does.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include "live/CsvRead.h"
#include "live/LivePoller.h"
#include "live/LiveSelection.h"
#include "live/LiveTrace.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QScrollBar;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class TLanePlot;
class TOrlavexForm;
class TSequenceObject;

class TLiveDataWindow : public QWidget {
    Q_OBJECT
public:
    // form: the main window whose session, memo and definitions are used; it outlives this.
    explicit TLiveDataWindow(TOrlavexForm& form, QWidget* parent = nullptr);
    ~TLiveDataWindow() override;

    // The entries of the loaded definition file, as check boxes (checked ones stay checked).
    void Refresh();
    // Says in the window why it cannot start (no definition file, nothing chosen, no
    // communication) instead of starting.
    void StartPolling();
    void StopPolling();
    // Every presented result of the main window.
    void Presented(const TSequenceObject& object);
    TLivePoller& Poller() { return *LivePoller; }

    // Recording (LiveDataRecord.cpp). Record...: while polling, records from now on; while
    // not, arms the file, which Start then records to. Pressed again: recording ends (or
    // is disarmed). The name is suggested (date, time, the ECU's identification) and gets
    // ".csv" when typed without it. After Stop the file is kept, and Start asks whether to
    // go on in it.
    void Record();
    QString ArmedFile() const { return ArmedPath; }
    enum class TGoOn { SameFile, NewFile, NoRecording, Cancel };
    // Replaces the CSV file dialog (tests): gets the suggested path; an empty result is a cancel.
    std::function<QString(const QString& suggested)> CsvFileDialog;
    // Replaces the question at Start after a stop while recording (tests): the file, and
    // whether its columns are the values chosen now (when not it cannot go on there).
    std::function<TGoOn(const QString& file, bool sameColumns)> GoOnQuestion;
    // Replaces the question whether a file that typing left without ".csv" may be replaced.
    std::function<bool(const QString& file)> ReplaceQuestion;

    // Looking back at a recorded log, with no port: its rows in the table (checked ones
    // plotted), the time axis zoomed (plot window, rubber band) and panned (scroll bar),
    // a cursor whose time the table's values are read at, and a replay through the plot.
    void OpenLog();
    // Loads the log; throws EOrlavexError (the file and what is wrong) and keeps the old one.
    void OpenLog(const QString& path);
    bool Offline() const { return OfflineLog != nullptr; }
    const TCsvLogData* Log() const { return OfflineLog.get(); }
    void SetCursorTime(double t);
    double CursorTime() const;
    // Shows the log from t on, the plot window wide.
    void PanTo(double t);
    // Replay from the cursor (the start when at the end) at 1x or 4x; again: pause.
    void Replay();
    bool Replaying() const;
    std::function<QString()> OpenFileDialog;

    // The checked entries, interval and plot window: kept per definition file in the
    // settings (at Start and when the window goes) and restored when the file is loaded;
    // saved to and loaded from a small file to share.
    TLiveSelection Selection() const;
    // Checks what the selection names; writes a memo line for entries the file lacks.
    void ApplySelection(const TLiveSelection& selection);
    void SaveSettings() const;
    void SaveSelection();
    void LoadSelection();
    // Replaces the selection file dialogs (tests); an empty result is a cancel.
    std::function<QString(bool save)> SelectionFileDialog;

    QListWidget* ListEntries;
    QSpinBox* SpinInterval;
    QSpinBox* SpinWindow;  // plot's time window, s
    QCheckBox* CheckReconnect;
    QPushButton* ButtonStart;
    QPushButton* ButtonStop;
    QPushButton* ButtonRecord;
    QLabel* LabelRecord;
    QLabel* LabelStatus;
    QLabel* LabelMessage;  // why Start did not start; empty otherwise
    // Why values do not come (an ECU lost, an adapter unplugged) and since when; hidden
    // while polling goes well. A notice, never a box: it comes from the poller's loop.
    QLabel* LabelNotice;
    QTableWidget* Table;
    TLanePlot* Plot;
    QPushButton* ButtonOpenLog;
    QPushButton* ButtonReplay;
    QComboBox* ComboSpeed;  // replay speed: 1x, 4x
    QDoubleSpinBox* SpinCursor;  // cursor time, s
    QScrollBar* ScrollTime;  // pans the log's time axis, in ms
    QLabel* LabelLog;
    QPushButton* ButtonSaveSelection;
    QPushButton* ButtonLoadSelection;
    // Points per series and slice count for a log's plot, however long the log.
    static constexpr size_t kLogPlotSlices = 800;
    // The same while polling: about one slice per two pixel columns of the plot, since
    // every point costs in each of the 20 or more updates a second.
    static constexpr size_t kLivePlotSlices = 400;

    // The plot while polling: every cycle's numbers, per plotted series in row order, are
    // kept as far back as the plot window reaches (the poller's cycles come here; tests
    // and benchmarks feed it directly), and drawn thinned by the window's timer.
    void AddSample(double t, const std::vector<std::optional<double>>& values);
    void DrawPlot();
    const TLiveTrace& Trace() const { return PlotTrace; }
    int64_t PlotUpdates() const { return PlotUpdateCount; }

protected:
    QString AskCsvFileName();
    // At Start: goes on in the kept file, makes the armed one, or asks; false: do not start.
    bool PrepareRecording();
    void ShowRecording();
    void closeEvent(QCloseEvent* event) override;

private:
    void Tick();
    void ShowRows();
    void ShowNotice();
    void BuildPlot();
    void AddPoints(double t);
    void UpdateButtons();
    void BuildLogPlot();
    void ShowLog();      // table values at the cursor, the plot's points for the view
    void ReplayTick();
    void LeaveLog();
    void RestoreSettings();
    void SayWhy(const QString& message);
    // The settings key of the definition file in use (its absolute path, escaped).
    QString DefinitionSettingsKey() const;

    TOrlavexForm& Form;
    std::unique_ptr<TLivePoller> LivePoller;
    QTimer* Timer;
    std::vector<int> RowLane;          // per row: its lane in the plot; -1 for text rows
    TLiveTrace PlotTrace;              // per lane, in order
    bool PlotDirty = false;            // samples came since the plot was drawn
    int64_t PlotUpdateCount = 0;

    std::unique_ptr<TCsvLogData> OfflineLog;
    std::vector<int> LogLane;  // per column: its lane; -1 when not plotted
    double ViewStart = 0, ViewWidth = 60;
    bool Showing = false;  // the axis range is being set here, not by the user
    QTimer* ReplayTimer;
    QElapsedTimer ReplayClock;
    double ReplayFrom = 0;
    double ReplayEnd = 0;  // the replay's position: data after it is not plotted yet
    QString SettingsKey;
    QString ArmedPath;  // the file Start records to; empty: none  // of the definition file the list shows; empty: none
};
