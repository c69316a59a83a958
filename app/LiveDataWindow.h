// The Live Data window: choose ADC channels and RAM entries of the loaded definition file,
// poll them on the main window's session, see them in a table and a plot, record a CSV.
// It only shows what the poller (live/) does.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "live/LivePoller.h"

class QCheckBox;
class QChart;
class QChartView;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QValueAxis;
class QLineSeries;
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
    void StartPolling();
    void StopPolling();
    void Record();
    // Every presented result of the main window.
    void Presented(const TSequenceObject& object);
    TLivePoller& Poller() { return *LivePoller; }
    // Replaces the CSV file dialog (tests); an empty result is a cancel.
    std::function<QString()> CsvFileDialog;

    QListWidget* ListEntries;
    QSpinBox* SpinInterval;
    QSpinBox* SpinWindow;  // plot's time window, s
    QCheckBox* CheckReconnect;
    QPushButton* ButtonStart;
    QPushButton* ButtonStop;
    QPushButton* ButtonRecord;
    QLabel* LabelRecord;
    QLabel* LabelStatus;
    QTableWidget* Table;
    QChartView* ChartView;

    // Points kept per plotted series at most (older ones go), so memory stays bounded.
    static constexpr int kMaxPoints = 4000;

protected:
    QString AskCsvFileName();
    void closeEvent(QCloseEvent* event) override;

private:
    void Tick();
    void ShowRows();
    void BuildPlot();
    void AddPoints(double t);
    void UpdateButtons();

    TOrlavexForm& Form;
    std::unique_ptr<TLivePoller> LivePoller;
    QTimer* Timer;
    QChart* Chart;
    QValueAxis* AxisX;
    QValueAxis* AxisY;
    std::vector<QLineSeries*> Series;  // per row; null for text rows
    double LastShown = -1;
};
