#pragma once

// A private network for one test program, so that the configuration tool's broadcasts and
// the terminal's connections reach simulated converters and nothing else.
//
// enterPrivateNetwork() starts the test program again under `unshare -n` (or `unshare -r -n`
// for a user who is not root), so the whole test, windows included, runs in a network
// namespace of its own that sees only its loopback. NetworkLab then makes a second namespace
// for the converters, joins the two with a veth pair (tool side 192.168.0.100/24, converter
// side with the addresses the test asks for, default routes on both ends so that the
// limited broadcast crosses) and runs tqv-simulator there. Both namespaces vanish with the
// test's processes.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace e2e {

// Returns -1 in the re-started program (go on with the tests), otherwise the exit code the
// caller must return: the re-started program's, or 77 (skipped) / 1 (failed under CI=true)
// when no namespace can be made.
int enterPrivateNetwork(int argc, char **argv);

class SimulatorProcess : public QProcess {
public:
    ~SimulatorProcess() override;
    QByteArray output;
    // Waits until a line of the log contains part.
    bool waitForLog(const QByteArray &part, int timeoutMs = 20000);
    int countLines(const QByteArray &part);
};

class NetworkLab {
public:
    NetworkLab() = default;
    ~NetworkLab();
    NetworkLab(const NetworkLab &) = delete;
    NetworkLab &operator=(const NetworkLab &) = delete;

    // Makes the converters' namespace and the veth pair; the converter side gets every
    // address in deviceAddresses (each /24).
    bool setUp(const QStringList &deviceAddresses, QString *error);
    // One more veth pair to the converters' namespace, in a subnet of its own (each address
    // /24, no route beyond it): a second network card that reaches the same converters.
    bool addLink(const QString &toolSide, const QString &toolAddress, const QString &deviceSide,
                 const QString &deviceAddress, QString *error);
    // Makes the converters' side answer for every address of 192.168.0.0/16 but the tool's,
    // as scripts/sim-network does: a converter then serves wherever it is moved.
    bool answerForWholeRange(QString *error);
    // True when every interface that is up here is loopback or one of our own veth ends.
    static bool isolated(QString *offender);

    // Starts tqv-simulator in the converters' namespace and waits for it to be ready.
    std::unique_ptr<SimulatorProcess> startSimulator(const QStringList &args, QString *error);

    static constexpr const char *kToolAddress = "192.168.0.100";

private:
    bool runHere(const QStringList &command, QString *error);
    bool runThere(const QStringList &command, QString *error);

    std::unique_ptr<QProcess> m_holder;
    qint64 m_holderPid = 0;
};

// The usual setting of a test against one simulated converter at 192.168.0.200: the private
// network, a directory for the pseudo-terminal links, and converter 1's serial port as "Com1"
// through KELVO_COM_PORTS.
class ConverterBench {
public:
    bool setUp(QString *error);
    // Replaces the running simulator with one started with args, its ports linked as com%n.
    bool startSimulator(const QStringList &args, QString *error);
    void stopSimulator() { m_sim.reset(); }
    SimulatorProcess *simulator() const { return m_sim.get(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    NetworkLab m_lab;
    QTemporaryDir m_dir;
    std::unique_ptr<SimulatorProcess> m_sim;
};

} // namespace e2e
