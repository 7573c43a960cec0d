/*
 * Turns a port number into a device path by listing the serial nodes that exist and laying the
 * reservations over them. Nothing is cached: systemDevice() scans the directory and reads the
 * variable on each call, so a number may name another device once an adapter comes or goes.
 */
#include "core/serial/port_resolver.h"

#include <QFileInfo>
#include <QSet>

namespace kelvo {

namespace ComPorts {

QStringList scanDevices(const QString &devDir)
{
    QStringList devices;
    for (const char *family : {"ttyS", "ttyUSB", "ttyACM"}) {
        for (int i = 0;; ++i) {
            const QString path =
                devDir + QLatin1Char('/') + QLatin1String(family) + QString::number(i);
            if (!QFileInfo::exists(path))
                break;
            devices << path;
        }
    }
    return devices;
}

QMap<int, QString> assign(const QStringList &devices, const QString &reservations)
{
    QMap<int, QString> map;
    QSet<QString> reserved;
    for (const QString &entry : reservations.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        bool ok = false;
        const int number = entry.left(eq).trimmed().toInt(&ok);
        const QString path = entry.mid(eq + 1).trimmed();
        if (!ok || number < kFirst || number > kLast || path.isEmpty() || map.contains(number))
            continue;
        map.insert(number, path);
        reserved.insert(path);
    }
    int next = kFirst;
    for (const QString &device : devices) {
        // Paths are matched as text and a reserved one need not exist: reserving a link to
        // /dev/ttyS0 leaves /dev/ttyS0 itself to be numbered too.
        if (reserved.contains(device))
            continue;
        // With 2 reserved, three other devices get 1, 3 and 4.
        while (next <= kLast && map.contains(next))
            ++next;
        if (next > kLast)
            break;
        map.insert(next++, device);
    }
    return map;
}

QString systemDevice(int portNum)
{
    if (portNum < kFirst || portNum > kLast)
        return {};
    return assign(scanDevices(), qEnvironmentVariable("KELVO_COM_PORTS")).value(portNum);
}

} // namespace ComPorts

} // namespace kelvo
