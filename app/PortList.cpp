#include "app/PortList.h"

namespace {

const QString kDescriptionMark = QStringLiteral(" \u2014 ");

}  // namespace

QList<TPortItem> PortItems(const std::vector<TPortInfo>& ports) {
    QList<TPortItem> items;
    for (int i = 1; i <= 8; ++i) items.append({QStringLiteral("COM%1").arg(i), QStringLiteral("COM%1").arg(i)});
    for (const TPortInfo& port : ports) {
        const QString name = QString::fromStdString(port.DevNode);
        const QString description = QString::fromStdString(PortDescription(port));
        items.append({description.isEmpty() ? name : name + kDescriptionMark + description, name});
    }
    items.append({QStringLiteral("sim"), QStringLiteral("sim")});
    return items;
}

QString DefaultPortText(const std::vector<TPortInfo>& ports) {
    for (const TPortItem& item : PortItems(UsbSerialPorts(ports)))
        if (item.Name.startsWith(QLatin1Char('/'))) return item.Text;
    return QStringLiteral("sim");
}

QString PortNameFromText(const QString& text) {
    const qsizetype mark = text.indexOf(kDescriptionMark);
    return mark < 0 ? text : text.left(mark);
}

TPortBox::TPortBox(QComboBox* box) : Box(box), Monitor(std::make_unique<TPortMonitor>()) {
    const std::vector<TPortInfo> ports = FindSerialPorts();
    Refresh(ports);
    Box->setEditText(DefaultPortText(ports));
    if (Monitor->Fd() >= 0) {
        Notifier = std::make_unique<QSocketNotifier>(Monitor->Fd(), QSocketNotifier::Read);
        QObject::connect(Notifier.get(), &QSocketNotifier::activated, Box, [this] {
            if (Monitor->Changed()) Refresh(FindSerialPorts());
        });
    }
}

TPortBox::~TPortBox() = default;

void TPortBox::Refresh(const std::vector<TPortInfo>& ports) {
    const QString text = Box->currentText();
    Box->clear();
    for (const TPortItem& item : PortItems(ports)) Box->addItem(item.Text, item.Name);
    Box->setEditText(text);
}
