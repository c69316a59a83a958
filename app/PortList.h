// The port box: COM1..COM8, the serial adapters udev finds with what they are, and sim;
// kept current while adapters are plugged in and out.
#pragma once

#include <memory>
#include <vector>

#include <QComboBox>
#include <QList>
#include <QSocketNotifier>
#include <QString>

#include "port/SerialPorts.h"

struct TPortItem {
    QString Text;  // what the box shows: "/dev/ttyUSB0 — KL Cable USB UART"
    QString Name;  // the port name that opens it
};

// "COM1" to "COM8", then one item per port, then "sim".
QList<TPortItem> PortItems(const std::vector<TPortInfo>& ports);
// The text offered when no port was chosen before: the first USB serial adapter, else sim.
QString DefaultPortText(const std::vector<TPortInfo>& ports);
// The port name in the box's text: what stands before the description.
QString PortNameFromText(const QString& text);

// Fills a port box and refreshes it when a tty comes or goes (udev events).
class TPortBox {
public:
    // Borrows box, which must outlive this; fills it and offers the default port.
    explicit TPortBox(QComboBox* box);
    ~TPortBox();
    // Refills the items, keeping the text the operator has in the box.
    void Refresh(const std::vector<TPortInfo>& ports);

private:
    QComboBox* Box;
    std::unique_ptr<TPortMonitor> Monitor;
    std::unique_ptr<QSocketNotifier> Notifier;
};
