/*
 * Fills the settings boxes and turns a chosen item's index back into its value. Except for the
 * port names and baud rates, texts and values come from the same SerialNames tables, so an item
 * and its value cannot drift apart.
 */
#include "core/serial/serial_settings.h"

namespace kelvo {

namespace {
constexpr std::array<qint32, 15> kBaudRates = {110,   300,   600,    1200,   2400,
                                               4800,  9600,  14400,  19200,  38400,
                                               56000, 57600, 115200, 128000, 256000};

template <typename Table> auto at(const Table &table, int index)
{
    // Clamped, so an index outside the table gives an end row: for the 15 baud rates, -1 gives 110
    // and 15 gives 256000.
    return table.at(std::size_t(qBound(0, index, int(table.size()) - 1)));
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
    return SerialNames::kDataBits.windowTexts();
}

Databits dataBitsAt(int index)
{
    return at(SerialNames::kDataBits, index).value;
}

QStringList stopBitItems()
{
    return SerialNames::kStopBits.windowTexts();
}

Stopbits stopBitsAt(int index)
{
    return at(SerialNames::kStopBits, index).value;
}

QStringList parityItems()
{
    return SerialNames::kParities.windowTexts();
}

Parity parityAt(int index)
{
    // Rows follow the window's order, not the enum's: index 0 is paEven, whose enum value is 2.
    return at(SerialNames::kParities, index).value;
}

QStringList flowControlItems()
{
    return SerialNames::kFlowControls.windowTexts();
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
