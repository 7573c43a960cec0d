/*
 * Puts what was asked of a line and what the device reports into the same LineSettings terms, then
 * compares the two. asked() translates the settings, readBack() queries an open descriptor, and
 * refusal() stops at the first setting that differs. taken() and difference() both rest on
 * refusal(), so verdict and message cannot disagree. No state is kept between calls.
 */
#include "core/serial/serial_line.h"

// termios2 reports the real output rate also for rates outside the B-constants; it cannot be
// mixed with <termios.h>, so this file reads the kernel's structures directly.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cstdlib>
#include <sys/ioctl.h>

namespace kelvo {

namespace SerialLine {

LineSettings asked(const SerialSettings &settings)
{
    LineSettings line;
    line.baudrate = settings.baudrate;
    // Holds only while Databits counts up in order from db4 as 0, so that db8 gives 8.
    line.dataBits = 4 + int(settings.databits);
    // 1.5 and 2 stop bits fall together here because termios has a single flag, CSTOPB, for both.
    line.twoStopBits = settings.stopbits != Stopbits::sb1;
    line.parity = settings.parity;
    line.hardwareFlow = settings.flow == FlowControl::rtsCts;
    line.softwareFlow = settings.flow == FlowControl::xonXoff;
    return line;
}

std::optional<LineSettings> readBack(int fd)
{
    termios2 tio{};
    if (fd < 0 || ::ioctl(fd, TCGETS2, &tio) != 0)
        return std::nullopt;
    LineSettings line;
    line.baudrate = qint32(tio.c_ospeed);
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        line.dataBits = 5;
        break;
    case CS6:
        line.dataBits = 6;
        break;
    case CS7:
        line.dataBits = 7;
        break;
    default:
        line.dataBits = 8;
        break;
    }
    line.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    const bool odd = (tio.c_cflag & PARODD) != 0;
    // PARENB is tested first, since the odd and mark/space flags may stay set while parity is off
    // and then mean nothing.
    if (!(tio.c_cflag & PARENB))
        line.parity = Parity::paNone;
    else if (tio.c_cflag & CMSPAR)
        line.parity = odd ? Parity::paMark : Parity::paSpace;
    else
        line.parity = odd ? Parity::paOdd : Parity::paEven;
    line.hardwareFlow = (tio.c_cflag & CRTSCTS) != 0;
    // Either direction counts, so a line left with only IXON is still told apart from one without
    // flow control.
    line.softwareFlow = (tio.c_iflag & (IXON | IXOFF)) != 0;
    return line;
}

namespace {

bool rateTaken(qint32 asked, qint32 actual)
{
    // Worked in 64 bits so that neither the difference nor the product by 100 can overflow. For
    // 115200 asked, up to 1152 off is taken, that is 114048 to 116352; below 100 bits per second
    // only the exact rate passes.
    const qint64 off = std::llabs(qint64(actual) - asked);
    return off * 100 <= qint64(asked) * kRateTolerancePercent;
}

QString stopBitsWord(const LineSettings &line)
{
    // A UART with 5 data bits makes 1.5 stop bits of the second one.
    if (!line.twoStopBits)
        return QStringLiteral("1");
    return line.dataBits == 5 ? QStringLiteral("1.5") : QStringLiteral("2");
}

QString flowWord(const LineSettings &line)
{
    if (line.hardwareFlow && line.softwareFlow)
        return SerialNames::wordOf(FlowControl::rtsCts) + QStringLiteral(" and ") +
               SerialNames::wordOf(FlowControl::xonXoff);
    if (line.hardwareFlow)
        return SerialNames::wordOf(FlowControl::rtsCts);
    if (line.softwareFlow)
        return SerialNames::wordOf(FlowControl::xonXoff);
    return SerialNames::wordOf(FlowControl::none);
}

} // namespace

bool taken(const LineSettings &asked, const LineSettings &actual)
{
    return !refusal(asked, actual).has_value();
}

std::optional<SerialRefusal> refusal(const LineSettings &asked, const LineSettings &actual)
{
    using Setting = SerialRefusal::Setting;
    const auto differs = [](Setting setting, const QString &a, const QString &b) {
        return SerialRefusal{setting, SerialRefusal::By::Device, a, b};
    };
    if (!rateTaken(asked.baudrate, actual.baudrate))
        return differs(Setting::BaudRate, QString::number(asked.baudrate),
                       QString::number(actual.baudrate));
    if (asked.dataBits != actual.dataBits)
        return differs(Setting::DataBits, QString::number(asked.dataBits),
                       QString::number(actual.dataBits));
    // The data bits are known to be equal by now, so both words are chosen for the same width and
    // a mismatch reads as 1 against 1.5, or 1 against 2.
    if (asked.twoStopBits != actual.twoStopBits)
        return differs(Setting::StopBits, stopBitsWord(asked), stopBitsWord(actual));
    if (asked.parity != actual.parity)
        return differs(Setting::Parity, SerialNames::wordOf(asked.parity),
                       SerialNames::wordOf(actual.parity));
    if (asked.hardwareFlow != actual.hardwareFlow || asked.softwareFlow != actual.softwareFlow)
        return differs(Setting::FlowControl, flowWord(asked), flowWord(actual));
    return std::nullopt;
}

QString difference(const LineSettings &asked, const LineSettings &actual)
{
    const std::optional<SerialRefusal> r = refusal(asked, actual);
    return r ? r->message() : QString();
}

} // namespace SerialLine

} // namespace kelvo
