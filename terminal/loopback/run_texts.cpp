/*
 * Builds the wording of reports from record fields alone, without changing a record or keeping any
 * state. Line descriptions share the frame text, so the long and short forms cannot differ in it.
 * Mode and direction words are compared exactly, and a word that matches none of the tested ones
 * takes the last form instead of being refused.
 */
#include "loopback/run_texts.h"

#include "core/serial/serial_settings.h"

namespace kelvo::RunTexts {

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Tabs and line breaks count as control characters too: a line feed comes out as \x0a,
        // padded to two hex digits.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString frameText(const SerialRecord &s)
{
    // A parity word that is not in the table gives the letter for no parity, so the frame text
    // still has its three parts.
    const std::optional<Parity> parity = SerialNames::fromWord(SerialNames::kParities, s.parity);
    const QChar letter = QLatin1Char(parity ? SerialNames::nameOf(*parity).letter
                                            : SerialNames::nameOf(Parity::paNone).letter);
    return QString::number(s.dataBits) + letter + s.stopBits;
}

QString lineText(const SerialRecord &s)
{
    return QStringLiteral("%1 baud %2, flow control %3")
        .arg(QString::number(s.baud), frameText(s), s.flow);
}

QString shortLineText(const SerialRecord &s)
{
    QString text = QString::number(s.baud) + ' ' + frameText(s);
    if (!s.flow.isEmpty() && s.flow != QLatin1String("none"))
        text += ' ' + s.flow;
    return text;
}

QString serialText(const SerialRecord &s)
{
    if (s.device.isEmpty() || s.device == s.port)
        return s.port;
    return s.port + QStringLiteral(" (") + s.device + ')';
}

QString networkText(const NetworkRecord &n)
{
    if (n.mode == QLatin1String("tcp-server"))
        return QStringLiteral("TCP server on port %1").arg(n.localPort);
    // One arg() call fills all the places in a single pass, so a % in the host, as in fe80::1%3,
    // is not taken for a placeholder.
    if (n.mode == QLatin1String("udp"))
        return QStringLiteral("UDP to %1:%2, receiving on port %3")
            .arg(n.host, QString::number(n.port), QString::number(n.localPort));
    return QStringLiteral("TCP client to %1:%2").arg(n.host, QString::number(n.port));
}

QString networkCell(const NetworkRecord &n, LocalPort local)
{
    if (n.mode == QLatin1String("tcp-server"))
        return QStringLiteral("tcp-server:%1").arg(n.localPort);
    QString text = QStringLiteral("%1:%2:%3").arg(n.mode, n.host, QString::number(n.port));
    if (local == LocalPort::Shown && n.mode == QLatin1String("udp"))
        text += QStringLiteral(" (local %1)").arg(n.localPort);
    return text;
}

QString directionTitle(const QString &direction)
{
    if (direction == QLatin1String(kRoundTrip))
        return QStringLiteral("Round trip");
    return direction == QLatin1String(kAToB) ? QStringLiteral("A to B") : QStringLiteral("B to A");
}

QString directionHeading(const QString &direction)
{
    if (direction == QLatin1String(kRoundTrip))
        return QStringLiteral("Round trip (network to serial and back)");
    return direction == QLatin1String(kAToB) ? QStringLiteral("A to B (serial to network)")
                                             : QStringLiteral("B to A (network to serial)");
}

QString verdictWord(bool passed)
{
    return passed ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

QString verdictWord(const DirectionRecord &d)
{
    // The interrupted case is tested first, as passed is false there too; an interrupted direction
    // with a difference or a lost side stays FAIL.
    return d.interruptedClean() ? QStringLiteral("INTERRUPTED") : verdictWord(d.passed);
}

} // namespace kelvo::RunTexts
