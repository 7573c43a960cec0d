// The bash completions of the package's command-line programs as bash runs them: the file the
// build made is sourced into a plain bash, COMP_WORDS and COMP_CWORD are set as bash sets them
// for a command line, the program's completion function runs, and the candidates it leaves in
// COMPREPLY are compared. No terminal is needed.

#include "core/serial/port_resolver.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace e2e {

// Each data row is a command line with the candidates expected for its last word. QtTest pairs the
// slot candidates() with candidates_data() by name; the static overload is no slot, so it is not
// run as a test. Rows hold the markers @DIR@ and @PORTS@ where the value is known only when the
// row runs.
class TestCompletion : public QObject {
    Q_OBJECT

    // The candidates for the last word of `words`, sorted. The file and the function are
    // those of the program named by the first word.
    static QStringList candidates(const QStringList &words,
                                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        // Any first word other than the two named here gets the simulator's file.
        const QString file = words.first() == "tqv-config"       ? QStringLiteral(TQV_CONFIG_COMPLETION)
                             : words.first() == "kelvo-loopback" ? QStringLiteral(LOOPBACK_COMPLETION)
                                                                 : QStringLiteral(SIMULATOR_COMPLETION);
        // What `complete -p` says for the program: the function bash would call.
        QProcess bash;
        bash.setProcessEnvironment(env);
        // The words travel as separate arguments, so an empty last word survives. After the shift,
        // $1 is the program, and sed takes the function's name from what follows -F. For
        // `tqv-config set ""` there are three words, so COMP_CWORD is 2. Exit code 9 means the
        // file could not be sourced, 8 that no function was registered.
        bash.start("bash",
                   QStringList{"--norc", "--noprofile", "-c",
                               "source \"$1\" || exit 9; shift; "
                               "f=$(complete -p \"$1\" | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p'); "
                               "[ -n \"$f\" ] || exit 8; COMP_WORDS=(\"$@\"); "
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                               "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; "
                               "\"$f\"; printf '%s\\n' \"${COMPREPLY[@]}\"",
                               "bash", file} +
                       words);
        // A failure is returned as a single odd candidate, so the comparison fails and shows
        // bash's own message. The exit code is that of the final printf, so the completion
        // function's return status plays no part.
        if (!bash.waitForFinished(10000) || bash.exitCode() != 0)
            return {"<bash failed: " + QString::fromUtf8(bash.readAllStandardError()) + ">"};
        QStringList out = QString::fromUtf8(bash.readAllStandardOutput()).split('\n');
        // The output ends in a newline, which leaves an empty last piece, and an empty COMPREPLY
        // still prints one blank line. Removing both turns "nothing offered" into an empty list.
        out.removeAll(QString());
        // The order of candidates is not compared, but duplicates stay in the list, so a candidate
        // offered twice fails the row.
        out.sort();
        return out;
    }

private slots:
    void candidates_data()
    {
        QTest::addColumn<QStringList>("words"); // the last one is being completed
        QTest::addColumn<QStringList>("expected");
        const QString m = "02:54:51:56:00:01";
        const QStringList settable{"baud=",    "char_delay=", "data_bits=",   "dhcp=",
                                   "gateway=", "ip=",         "mode=",        "netmask=",
                                   "parity=",  "port=",       "remote_ip=",   "remote_port=",
                                   "timeout="};
        // Sorts the expected list as the helper sorts its result, so rows can be written in a
        // readable order.
        const auto row = [](const char *name, const QStringList &words,
                            const QStringList &expected) {
            QStringList sorted = expected;
            sorted.sort();
            QTest::newRow(name) << words << sorted;
        };
        row("the commands", {"tqv-config", ""},
            {"apply", "assign", "discover", "factory-reset", "restart", "set", "show", "watch",
             "--help", "--version"});
        row("a command begun", {"tqv-config", "re"}, {"restart"});
        row("options of discover", {"tqv-config", "discover", "--"},
            {"--wait", "--format", "--expect", "--interface", "--help"});
        row("options of restart", {"tqv-config", "restart", m, "--"},
            {"--no-verify", "--wait-back", "--settle", "--wait", "--interface", "--help"});
        row("formats of discover", {"tqv-config", "discover", "--format", ""},
            {"table", "json", "csv"});
        row("formats of watch", {"tqv-config", "watch", "--format", "j"}, {"jsonl"});
        row("orders of assign", {"tqv-config", "assign", "ip=192.168.0.10", "--order", ""},
            {"serial", "mac"});
        row("a MAC address offers nothing", {"tqv-config", "set", ""}, {});
        // The 100 belongs to --wait and must not be taken for the MAC address: the word being
        // completed still stands in the address's place.
        row("a MAC address after an option offers nothing",
            {"tqv-config", "show", "--wait", "100", ""}, {});
        row("an option's number offers nothing", {"tqv-config", "watch", "--interval", ""}, {});
        row("setting names after the MAC", {"tqv-config", "set", m, ""}, settable);
        // --no-verify takes no value, so the word after it is a setting's name.
        row("setting names after an option", {"tqv-config", "set", m, "--no-verify", "p"},
            {"parity=", "port="});
        row("setting names after a setting", {"tqv-config", "set", m, "port=3000", "mo"},
            {"mode="});
        // Here the name and "=" are part of the word being completed, so each candidate repeats
        // them.
        row("baud values", {"tqv-config", "set", m, "baud="},
            {"baud=2400", "baud=4800", "baud=9600", "baud=19200", "baud=38400", "baud=57600",
             "baud=115200"});
        row("parity values begun", {"tqv-config", "set", m, "parity=e"}, {"parity=even"});
        row("mode values", {"tqv-config", "set", m, "mode="}, {"mode=server", "mode=client"});
        row("dhcp values", {"tqv-config", "set", m, "dhcp="}, {"dhcp=off", "dhcp=on"});
        row("a value with no names offers nothing", {"tqv-config", "set", m, "port="}, {});
        // bash splits at '=' by default: "baud=" arrives as baud, =, and what follows.
        row("split: after the =", {"tqv-config", "set", m, "baud", "="},
            {"2400", "4800", "9600", "19200", "38400", "57600", "115200"});
        // The word being completed is now only "c", so the candidate is the bare value:
        // "mode=client" here would put the name on the line twice.
        row("split: a value begun", {"tqv-config", "set", m, "mode", "=", "c"}, {"client"});
        // The three pieces of port=3000 count as one finished setting, after which names are
        // offered again.
        row("split: names after a split setting",
            {"tqv-config", "set", m, "port", "=", "3000", "b"}, {"baud="});
        // No settable name begins with "s", so anything offered here would be a name that set
        // should not suggest.
        row("identity names are never offered", {"tqv-config", "set", m, "s"}, {});
        row("apply takes a file", {"tqv-config", "apply", "@DIR@/pl"},
            {"@DIR@/plan.csv", "@DIR@/plant.csv"});
        row("an unknown command offers nothing", {"tqv-config", "frobnicate", ""}, {});

        row("simulator: options begun", {"tqv-simulator", "--re"},
            {"--remote-ip", "--remote-port", "--reconnect-ms"});
        row("simulator: modes", {"tqv-simulator", "--mode", ""}, {"server", "client"});
        // Both rates begin with "1". They are compared as text, which puts 115200 before 19200.
        row("simulator: baud rates begun", {"tqv-simulator", "--count", "3", "--baud", "1"},
            {"115200", "19200"});
        row("simulator: parities", {"tqv-simulator", "--parity", "e"}, {"even"});
        row("simulator: a number offers nothing", {"tqv-simulator", "--count", ""}, {});
        row("simulator: the link takes a path", {"tqv-simulator", "--pty-link", "@DIR@/pl"},
            {"@DIR@/plan.csv", "@DIR@/plant.csv"});
        row("simulator: help and version", {"tqv-simulator", "--v"}, {"--version"});

        row("loopback: options begun", {"kelvo-loopback", "--tcp"}, {"--tcp-client", "--tcp-server"});
        row("loopback: parities", {"kelvo-loopback", "--parity", ""},
            {"none", "odd", "even", "mark", "space"});
        row("loopback: flow control", {"kelvo-loopback", "--flow", ""}, {"none", "rtscts", "xonxoff"});
        // The prefix also separates the two one-way directions: a-to-b must not appear.
        row("loopback: directions begun", {"kelvo-loopback", "--direction", "b"}, {"both", "b-to-a"});
        row("loopback: patterns", {"kelvo-loopback", "--pattern", ""}, {"random", "text"});
        row("loopback: formats", {"kelvo-loopback", "--format", "j"}, {"json", "jsonl"});
        row("loopback: a plan is a file", {"kelvo-loopback", "--plan", "@DIR@/pl"},
            {"@DIR@/plan.csv", "@DIR@/plant.csv"});
        row("loopback: a number offers nothing", {"kelvo-loopback", "--bytes", ""}, {});
        // KELVO_COM_PORTS (set by the test) numbers ports 3 and 7 before any device.
        row("loopback: serial ports as the terminal numbers them",
            {"kelvo-loopback", "--serial", "Com"}, {"@PORTS@"});
    }
    void candidates()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);
        QTemporaryDir dir; // files for the rows that complete file names
        // Two names share the prefix "pl" that the rows type; other.csv is there to show that
        // files not matching it are left out.
        for (const char *name : {"plant.csv", "plan.csv", "other.csv"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Rows without the marker pass through unchanged. The directory and its files go when the
        // row ends.
        words.replaceInStrings("@DIR@", dir.path());
        expected.replaceInStrings("@DIR@", dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The whole list depends on the devices of the machine running the test, so it is computed
        // here instead of being written in the row.
        if (expected == QStringList{"@PORTS@"}) {
            // Reserved numbers first, then the machine's own devices on the free numbers, as
            // the terminal numbers them.
            const QString reserved = "3=" + dir.filePath("a") + ";7=" + dir.filePath("b");
            // The value reads like "3=<dir>/a;7=<dir>/b". It goes only into the environment given
            // to bash and not into the test's own, which is why assign() below gets the same text
            // as an argument.
            env.insert("KELVO_COM_PORTS", reserved);
            expected.clear();
            for (int n : kelvo::ComPorts::assign(kelvo::ComPorts::scanDevices(), reserved).keys())
                expected << QStringLiteral("Com%1").arg(n);
            // Sorted again because the keys come in number order, while the candidates are sorted
            // as text, where Com10 stands before Com3.
            expected.sort();
            // Guards the computed expectation: without it, an assignment that lost the reserved
            // numbers could agree with an equally wrong completion.
            QVERIFY(expected.contains("Com3") && expected.contains("Com7"));
        }
        QCOMPARE(TestCompletion::candidates(words, env), expected);
    }
};

} // namespace e2e

// Runs without an application object: waitForFinished does its own waiting, so no event loop is
// needed.
QTEST_APPLESS_MAIN(e2e::TestCompletion)
#include "tst_completion.moc"
