// tqv-config: the configuration tool's command line. Everything is decided in the classes
// beside this file; here they are only wired together.

#include "cli/apply_plan.h"
#include "cli/command_line.h"
#include "cli/command_runner.h"
#include "cli/converter_link.h"
#include "cli/usage_error.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace tqv {

namespace {

// Nothing here uses select(), so the soft descriptor limit can go up to the hard one: room
// for connections, files and the display's buffers that a low default would refuse.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int run(int argc, char *argv[])
{
    raiseDescriptorLimit();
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
