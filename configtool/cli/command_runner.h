#pragma once

#include "cli/command_line.h"
#include "cli/converter_link.h"

#include <QTextStream>

namespace tqv {

// Carries out one Invocation over a ConverterLink: results to `out`, errors (one line each)
// to `err`. `progress` redraws a count of answers in place on `err`; main turns it on only
// when standard error is a terminal. Returns the exit status.
class CommandRunner {
public:
    CommandRunner(ConverterLink &link, QTextStream &out, QTextStream &err, bool progress);

    int run(const Invocation &invocation);

private:
    int runCommand(const Invocation &inv);
    // A warning on standard error for each MAC that two devices answer for.
    void warnConflicts(const AnnouncementSet &found);
    int discover(const Invocation &inv);
    int show(const Invocation &inv);
    int watch(const Invocation &inv);
    // `set` is `apply` with one row and no line numbers.
    int configure(const Invocation &inv, const QList<ApplyPlan::Row> &rows, bool withLine);
    // Discovers again after --settle and marks each row that was sent as verified, differing
    // or silent.
    AnnouncementSet verify(const Invocation &inv, QList<RowResult> &results,
                           const QList<Tparametros> &sent, bool withLine);
    int command(const Invocation &inv, const char *letters, const QString &what);
    int assign(const Invocation &inv);
    // Sends each row's record (unless --dry-run) and, unless --no-verify, verifies them;
    // `after` gets what the verifying discovery heard.
    QList<RowResult> sendAndVerify(const Invocation &inv, const QList<ApplyPlan::Row> &rows,
                                   bool withLine, const AnnouncementSet &before,
                                   AnnouncementSet *after);
    // After a restart: discovery rounds until the converter answers, within --settle.
    bool cameBack(const Invocation &inv);

    AnnouncementSet discoverUntil(int waitMs, const ConverterLink::Done &done);
    void error(const QString &line);  // "tqv-config: " + line
    void detail(const QString &line); // a line of a failure already named

    ConverterLink &m_link;
    QTextStream &m_out;
    QTextStream &m_err;
    bool m_progress;
};

} // namespace tqv
