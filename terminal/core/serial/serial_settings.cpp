#include "core/serial/serial_settings.h"

namespace kelvo {

namespace {
constexpr std::array<qint32, 15> kBaudRates = {110,   300,   600,    1200,   2400,
                                               4800,  9600,  14400,  19200,  38400,
                                               56000, 57600, 115200, 128000, 256000};

template <typename T, std::size_t N> T at(const std::array<T, N> &table, int index)
{
    return table.at(std::size_t(qBound(0, index, int(N) - 1)));
}

template <typename T, std::size_t N>
QStringList windowTexts(const std::array<SettingName<T>, N> &table)
{
    QStringList items;
    for (const SettingName<T> &row : table)
        items << QString::fromLatin1(row.windowText);
    return items;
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
    return windowTexts(SerialNames::kDataBits);
}

Databits dataBitsAt(int index)
{
    return at(SerialNames::kDataBits, index).value;
}

QStringList stopBitItems()
{
    return windowTexts(SerialNames::kStopBits);
}

Stopbits stopBitsAt(int index)
{
    return at(SerialNames::kStopBits, index).value;
}

QStringList parityItems()
{
    return windowTexts(SerialNames::kParities);
}

Parity parityAt(int index)
{
    return at(SerialNames::kParities, index).value;
}

QStringList flowControlItems()
{
    return windowTexts(SerialNames::kFlowControls);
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
