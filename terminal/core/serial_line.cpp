#include "core/serial_line.h"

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
    line.dataBits = 4 + int(settings.databits);
    line.twoStopBits = settings.stopbits != Stopbits::sb1;
    line.parity = settings.parity;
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
    if (!(tio.c_cflag & PARENB))
        line.parity = Parity::paNone;
    else if (tio.c_cflag & CMSPAR)
        line.parity = odd ? Parity::paMark : Parity::paSpace;
    else
        line.parity = odd ? Parity::paOdd : Parity::paEven;
    line.hardwareFlow = (tio.c_cflag & CRTSCTS) != 0;
    return line;
}

bool taken(const LineSettings &asked, const LineSettings &actual)
{
    const qint64 off = std::llabs(qint64(actual.baudrate) - asked.baudrate);
    if (off * 100 > qint64(asked.baudrate) * kRateTolerancePercent)
        return false;
    LineSettings sameRate = actual;
    sameRate.baudrate = asked.baudrate;
    return sameRate == asked;
}

} // namespace SerialLine

} // namespace kelvo
