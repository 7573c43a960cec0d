// The configuration tool's one signal pipe, in both of its modes: the window's (every signal
// asks, and once the pipe is gone signals are dropped) and the command line's (a second signal
// of a kind ends the program; once the pipe is gone the default actions are back). The pipe's
// two ends are closed when it goes.

#include "core/signal_pipe.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>

namespace tqv {

namespace {

bool isDefault(int s)
{
    struct sigaction a = {};
    ::sigaction(s, nullptr, &a);
    return a.sa_handler == SIG_DFL;
}

int openDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

} // namespace

class TestSignalPipe : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
    }

    void theWindowsModeAsksEveryTimeThenDrops()
    {
        const int before = openDescriptors();
        auto pipe = std::make_unique<SignalPipe>(SignalPipe::Mode::Quit);
        QCOMPARE(openDescriptors(), before + 2);
        QSignalSpy arrived(pipe.get(), &SignalPipe::arrived);
        ::raise(SIGTERM);
        QTRY_COMPARE(arrived.count(), 1);
        ::raise(SIGINT);
        QTRY_VERIFY(arrived.count() >= 2);
        QVERIFY(!isDefault(SIGINT) && !isDefault(SIGTERM));
        pipe.reset();
        QCOMPARE(openDescriptors(), before);
        ::raise(SIGTERM); // ends this test unless it is dropped
        ::raise(SIGINT);
        QVERIFY(!isDefault(SIGTERM));
    }

    void theCommandLinesModeLeavesTheSecondItsDefault()
    {
        const int before = openDescriptors();
        {
            SignalPipe pipe(SignalPipe::Mode::Interrupt);
            QSignalSpy arrived(&pipe, &SignalPipe::arrived);
            QVERIFY(!isDefault(SIGINT) && !isDefault(SIGTERM));
            ::raise(SIGINT);
            QTRY_COMPARE(arrived.count(), 1);
            QVERIFY(isDefault(SIGINT));
            QVERIFY(!isDefault(SIGTERM));
        }
        QVERIFY(isDefault(SIGINT) && isDefault(SIGTERM));
        QCOMPARE(openDescriptors(), before);
        // One at a time, but one after another.
        SignalPipe again(SignalPipe::Mode::Interrupt);
        QSignalSpy arrived(&again, &SignalPipe::arrived);
        ::raise(SIGTERM);
        QTRY_COMPARE(arrived.count(), 1);
    }
};

} // namespace tqv

QTEST_GUILESS_MAIN(tqv::TestSignalPipe)
#include "tst_signal_pipe.moc"
