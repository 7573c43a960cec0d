// kelvo-loopback's command line: any argument list is read or refused, never a crash; a run
// it takes, written back as a command line from the names it prints (parity, stop bits, flow,
// direction, ports), is taken again as the same run.

#include "cli/command_line.h"
#include "core/network/network_port.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const QString &what)
{
    fprintf(stderr, "fuzz_kelvo_options: %s\n", qPrintable(what));
    abort();
}

QStringList argumentsOf(const uint8_t *data, size_t size)
{
    QStringList args;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &a : bytes.split('\0'))
        args << QString::fromUtf8(a);
    return args;
}

// The options a run was read from, written back as a command line.
QStringList loopbackArguments(const kelvo::LoopbackOptions &o)
{
    using namespace kelvo;
    QStringList a{QStringLiteral("kelvo-loopback"), "--serial", o.port, "--baud",
                  QString::number(o.serial.baudrate), "--data-bits",
                  QString::number(dataBitCount(o.serial.databits)), "--stop-bits",
                  stopBitsName(o.serial.stopbits), "--parity", parityName(o.serial.parity),
                  "--flow", flowName(o.serial.flow)};
    const QString endpoint = o.host + ':' + QString::number(o.remotePort);
    switch (o.mode) {
    case NetworkChannel::Mode::TcpClient:
        a << "--tcp-client" << endpoint;
        break;
    case NetworkChannel::Mode::TcpServer:
        a << "--tcp-server" << QString::number(o.localPort);
        break;
    case NetworkChannel::Mode::Udp:
        a << "--udp" << endpoint << "--local-port" << QString::number(o.localPort);
        break;
    }
    a << "--bytes" << QString::number(o.bytes) << "--direction" << directionName(o.direction)
      << "--pattern" << (o.pattern == LoopbackOptions::Pattern::Text ? "text" : "random")
      << "--repeat" << QString::number(o.repeat) << "--format"
      << (o.format == LoopbackOptions::Format::Json        ? "json"
          : o.format == LoopbackOptions::Format::JsonLines ? "jsonl"
                                                           : "text");
    if (o.seedGiven)
        a << "--seed" << QString::number(o.seed);
    if (o.timeoutGiven)
        a << "--timeout" << QString::number(o.timeoutSeconds, 'g', 17);
    if (o.quiet)
        a << "--quiet";
    return a;
}

bool sameRun(const kelvo::LoopbackOptions &x, const kelvo::LoopbackOptions &y)
{
    return x.port == y.port && x.portNum == y.portNum && x.devicePath == y.devicePath &&
           x.serial.baudrate == y.serial.baudrate && x.serial.databits == y.serial.databits &&
           x.serial.stopbits == y.serial.stopbits && x.serial.parity == y.serial.parity &&
           x.serial.flow == y.serial.flow && x.mode == y.mode && x.host == y.host &&
           x.remotePort == y.remotePort && x.localPort == y.localPort && x.bytes == y.bytes &&
           x.direction == y.direction && x.pattern == y.pattern &&
           x.seedGiven == y.seedGiven && (!x.seedGiven || x.seed == y.seed) &&
           x.repeat == y.repeat && x.timeoutGiven == y.timeoutGiven &&
           x.timeoutSeconds == y.timeoutSeconds && x.format == y.format && x.quiet == y.quiet;
}

void kelvoLoopback(QStringList args)
{
    for (const QString &arg : args) {
        if (const auto port = kelvo::portFromText(arg)) {
            if (kelvo::portFromText(QString::number(*port)) != port)
                fail(QStringLiteral("port '%1' does not read back").arg(arg));
        }
    }
    args.prepend(QStringLiteral("kelvo-loopback"));
    const kelvo::LoopbackParse first = kelvo::parseLoopbackOptions(args);
    if (first.outcome != kelvo::LoopbackParse::Run)
        return;
    const QStringList written = loopbackArguments(first.options);
    const kelvo::LoopbackParse again = kelvo::parseLoopbackOptions(written);
    if (again.outcome != kelvo::LoopbackParse::Run)
        fail(QStringLiteral("'%1' is taken, written back as '%2' it is refused: %3")
                 .arg(args.join(' '), written.join(' '), again.text));
    if (!sameRun(first.options, again.options))
        fail(QStringLiteral("'%1' and its written form '%2' ask for different runs")
                 .arg(args.join(' '), written.join(' ')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_kelvo_options";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    kelvoLoopback(argumentsOf(data, size));
    return 0;
}
