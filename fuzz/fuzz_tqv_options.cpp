// tqv-config's command line and the values it takes: any argument list is read or refused,
// never a crash; every setting value taken (NAME=VALUE, code:N, addresses, ports, MAC
// addresses) is shown as a text that is taken again as the same value.

#include "cli/command_line.h"
#include "cli/setting_names.h"
#include "cli/usage_error.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const QString &what)
{
    fprintf(stderr, "fuzz_tqv_options: %s\n", qPrintable(what));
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

// A setting's value: read, shown, read again.
void settingRoundTrip(const tqv::SettingName &setting, const QString &value)
{
    QByteArray text;
    try {
        text = setting.parse(value);
    } catch (const tqv::UsageError &) {
        return;
    }
    const QString shown = setting.display(text);
    QByteArray again;
    try {
        again = setting.parse(shown);
    } catch (const tqv::UsageError &e) {
        fail(QStringLiteral("%1: '%2' is taken as '%3', shown as '%4', which is refused: %5")
                 .arg(setting.name, value, QString::fromLatin1(text), shown, e.message()));
    }
    if (again != text || setting.display(again) != shown)
        fail(QStringLiteral("%1: '%2' is taken as '%3' but its shown form '%4' as '%5'")
                 .arg(setting.name, value, QString::fromLatin1(text), shown,
                      QString::fromLatin1(again)));
}

void tqvConfig(const QStringList &args)
{
    for (const QString &arg : args) {
        const qsizetype eq = arg.indexOf('=');
        if (eq > 0) {
            if (const tqv::SettingName *s = tqv::findSetting(arg.left(eq)))
                settingRoundTrip(*s, arg.mid(eq + 1));
        }
        for (const tqv::SettingName &s : tqv::settingNames())
            settingRoundTrip(s, arg);
        try {
            const QByteArray mac = tqv::parseMacAddress(arg);
            if (tqv::parseMacAddress(QString::fromLatin1(mac)) != mac)
                fail(QStringLiteral("MAC '%1' does not read back").arg(arg));
        } catch (const tqv::UsageError &) {
        }
    }
    const auto readFile = [&args](const QString &) { return args.value(args.size() - 1); };
    try {
        (void)tqv::parseCommandLine(args, readFile);
    } catch (const tqv::UsageError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_tqv_options";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    tqvConfig(argumentsOf(data, size));
    return 0;
}
