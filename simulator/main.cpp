// tqv-simulator: one or more simulated converters for demos and end-to-end tests.

#include "cli/options.h"
#include "cli/quit_signals.h"
#include "converter/simulated_converter.h"
#include "protocol/discovery_responder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void out(const QString &line)
{
    const QByteArray text =
        (QDateTime::currentDateTime().toString("HH:mm:ss.zzz ") + line + '\n').toLocal8Bit();
    fwrite(text.constData(), 1, size_t(text.size()), stdout);
    fflush(stdout);
}

int fail(const QString &message, int code)
{
    const QByteArray text = ("tqv-simulator: " + message + '\n').toLocal8Bit();
    fwrite(text.constData(), 1, size_t(text.size()), stderr);
    return code;
}

QByteArray netNamespace(const QByteArray &proc)
{
    char buffer[256];
    const ssize_t n = ::readlink(proc + "/ns/net", buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

// True when some ancestor of ours lives in another network namespace: then we were started
// inside a namespace made for us (unshare, nsenter), not on the machine's own network.
bool inPrivateNetwork()
{
    const QByteArray self = netNamespace("/proc/self");
    pid_t pid = getppid();
    for (int depth = 0; pid > 1 && depth < 64 && !self.isEmpty(); ++depth) {
        const QByteArray dir = "/proc/" + QByteArray::number(pid);
        const QByteArray ns = netNamespace(dir);
        if (ns.isEmpty())
            return false; // cannot tell; take the careful side
        if (ns != self)
            return true;
        QFile status(QString::fromLatin1(dir + "/status"));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        pid = 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                pid = pid_t(line.mid(5).trimmed().toInt());
        }
    }
    return false;
}

bool isLoopback(const QHostAddress &a)
{
    return a.isLoopback();
}

// Each converter holds a pty pair and a socket or two; hundreds of them need more than
// the usual 1024 descriptors.
void raiseDescriptorLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // A log written past ulimit -f then fails with EFBIG instead of killing every converter.
    std::signal(SIGXFSZ, SIG_IGN);
    raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tqv-simulator");

    const sim::ParseResult parsed = sim::parseOptions(app.arguments());
    if (parsed.outcome == sim::ParseResult::Help) {
        // A help that never reached its reader is no success.
        const QByteArray text = parsed.text.toLocal8Bit();
        errno = 0;
        if (fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size()) &&
            fflush(stdout) == 0)
            return 0;
        return fail(QStringLiteral("cannot write to standard output: %1")
                        .arg(QString::fromLocal8Bit(strerror(errno ? errno : EIO))),
                    1);
    }
    if (parsed.outcome == sim::ParseResult::Error)
        return fail(parsed.text + " (see tqv-simulator --help)", 2);
    sim::SimulatorOptions o = parsed.options;

    const bool leavesMachine =
        !isLoopback(o.udp.announceAddress) ||
        (o.settings.mode != 0 && !isLoopback(QHostAddress(sim::formatIp(o.settings.remoteIp))));
    const bool confined = o.allowHostNetwork || inPrivateNetwork();
    // A configuration record may later turn a converter into a client of any address.
    o.timing.loopbackOnly = !confined;
    if (leavesMachine && !confined)
        return fail("refusing to answer on the machine's own network: the simulated converters "
                    "would reach real networks and tools. Run it inside a private network "
                    "namespace (scripts/run does that), use --announce-address 127.0.0.1 with a "
                    "loopback --remote-ip, or pass --allow-host-network if you really mean it.",
                    3);

    sim::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &sim::QuitSignals::received, &app, &QCoreApplication::quit);

    for (const QString &line : o.faults.describe())
        out("fault: " + line);
    for (auto it = o.faultsOfOne.cbegin(); it != o.faultsOfOne.cend(); ++it) {
        for (const QString &line : it.value().describe())
            out(QStringLiteral("fault: converter %1 alone: %2").arg(it.key()).arg(line));
    }
    const auto spoilsBytes = [](const sim::Faults &f) {
        return f.corruptEvery > 0 || f.dropEvery > 0;
    };
    if (o.hookup == sim::SerialHookup::Echo &&
        (spoilsBytes(o.faults) ||
         std::any_of(o.faultsOfOne.cbegin(), o.faultsOfOne.cend(), spoilsBytes)))
        out(QStringLiteral("fault: through a loopback plug, corrupting and dropping spoil the "
                           "way back to the network only, once per round trip"));
    std::vector<std::unique_ptr<sim::SimulatedConverter>> converters;
    QList<sim::SimulatedConverter *> list;
    for (int k = 1; k <= o.count; ++k) {
        auto c = std::make_unique<sim::SimulatedConverter>(k, o.identityFor(k), o.settingsFor(k),
                                                           o.timing);
        QObject::connect(c.get(), &sim::SimulatedConverter::logLine, [k](const QString &line) {
            out(QStringLiteral("converter %1: %2").arg(k).arg(line));
        });
        c->setFaults(o.faultsFor(k));
        if (o.hookup == sim::SerialHookup::Echo)
            c->plugLoopback();
        else if (o.hookup == sim::SerialHookup::Pairs && k % 2 == 0)
            sim::SimulatedConverter::cable(*converters.back(), *c);
        list << c.get();
        converters.push_back(std::move(c));
    }
    // Started once every cable is fitted, so that no converter of a pair opens a terminal.
    for (sim::SimulatedConverter *c : list) {
        const int k = c->index();
        QString error;
        const QString link = o.ptyLink.isEmpty() || o.hookup != sim::SerialHookup::PseudoTerminal
                                 ? QString()
                                 : o.ptyLinkFor(k);
        if (!c->start(link, &error))
            return fail(QStringLiteral("converter %1 (%2): %3")
                            .arg(k)
                            .arg(sim::formatMac(c->identity().mac), error),
                        1);
        out(QStringLiteral("converter %1: MAC %2, %3, serial port %4%5")
                .arg(k)
                .arg(sim::formatMac(c->identity().mac), sim::describeSettings(c->settings()),
                     c->serialText(), link.isEmpty() ? QString() : " (link " + link + ")"));
    }

    sim::DiscoveryResponder responder(list, o.udp);
    QObject::connect(&responder, &sim::DiscoveryResponder::logLine, out);
    QString error;
    if (!responder.start(&error))
        return fail(error, 1);
    out(QStringLiteral("ready: %1 converter(s), UDP %2:%3, announcements to %4:%5")
            .arg(o.count)
            .arg(o.udp.bindAddress.toString())
            .arg(responder.localPort())
            .arg(o.udp.announceAddress.toString())
            .arg(o.udp.announcePort));
    const int rc = app.exec();
    out("stopped");
    return rc;
}
