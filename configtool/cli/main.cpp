// tqv-config: the configuration tool's command line. Everything is decided in the classes
// beside this file; here they are only wired together.

#include "cli/apply_plan.h"
#include "cli/command_line.h"
#include "cli/command_runner.h"
#include "cli/converter_link.h"
#include "cli/usage_error.h"
#include "core/process_limits.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace tqv {

int run(int argc, char *argv[])
{
    ProcessLimits::ignoreFileSizeSignal();
    ProcessLimits::raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tqv-config"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TQV_CONFIG_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    Invocation invocation;
    NetworkSettings network;
    try {
        invocation = parseCommandLine(app.arguments().mid(1), readPlanFile);
        network = networkFromEnvironment(QProcessEnvironment::systemEnvironment());
    } catch (const UsageError &e) {
        err << "tqv-config: " << e.message() << '\n';
        return kExitUsage;
    }
    ConverterLink link(network, invocation.interfaces);
    CommandRunner runner(link, out, err, ::isatty(STDERR_FILENO) == 1);
    return runner.run(invocation);
}

} // namespace tqv

int main(int argc, char *argv[])
{
    return tqv::run(argc, argv);
}
