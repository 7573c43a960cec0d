#include "core/serial_settings.h"

#include <array>

namespace kelvo {

namespace {
constexpr std::array<qint32, 15> kBaudRates = {110,   300,   600,    1200,   2400,
                                               4800,  9600,  14400,  19200,  38400,
                                               56000, 57600, 115200, 128000, 256000};
constexpr std::array<Parity, 5> kParities = {Parity::paEven, Parity::paMark, Parity::paNone,
                                             Parity::paOdd, Parity::paSpace};

template <typename T, std::size_t N> T at(const std::array<T, N> &table, int index)
{
    return table.at(std::size_t(qBound(0, index, int(N) - 1)));
}
} // namespace

namespace SerialTables {

QStringList baudRateItems()
{
    QStringList items;
    for (qint32 b : kBaudRates)
        items << QString::number(b);
    return items;
}

qint32 baudRateAt(int index)
{
    return at(kBaudRates, index);
}

QStringList dataBitItems()
{
    return {"4", "5", "6", "7", "8"};
}

Databits dataBitsAt(int index)
{
    return Databits(qBound(0, index, 4));
}

QStringList stopBitItems()
{
    return {"1", "1,5", "2"};
}

Stopbits stopBitsAt(int index)
{
    return Stopbits(qBound(0, index, 2));
}

QStringList parityItems()
{
    return {"Even", "Mark", "None", "Odd", "Space"};
}

Parity parityAt(int index)
{
    return at(kParities, index);
}

QStringList flowControlItems()
{
    return {"None", "RTS/CTS", "Xon/Xoff"};
}

QStringList portItems()
{
    QStringList items;
    items.reserve(kPortCount);
    for (int k = 1; k <= kPortCount; ++k)
        items << QStringLiteral("Com") + QString::number(k);
    return items;
}

} // namespace SerialTables

} // namespace kelvo
