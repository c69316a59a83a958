// The port names the port selector offers.
#pragma once

#include <QString>
#include <QStringList>

// "COM1" to "COM8", then the serial devices found under sysClassTty (other than the
// ttyS ports, which the COM names already cover), each under its name in byIdDir when
// one links to it, else as /dev/<name>; then "sim".
QStringList AvailablePortNames(const QString& sysClassTty = QStringLiteral("/sys/class/tty"),
                               const QString& byIdDir = QStringLiteral("/dev/serial/by-id"),
                               const QString& devDir = QStringLiteral("/dev"));
