// The masked field's rules on the core, and the same rules through real key presses on the
// line edit.
#include "core/masked_text.h"
#include "ui/mask_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QTest>

namespace tqv {

namespace {
// Masks have three parts split by semicolons: the pattern, a 1 and the blank character. In the
// expected texts below the separators stay in the text and unfilled positions read as spaces, so
// an empty port is five spaces. A 9 position refuses letters, while the A positions of the MAC
// pattern take digits and letters.
const QString ip = QStringLiteral("999.999.999.999;1; ");
const QString port = QStringLiteral("99999;1; ");
const QString minutes = QStringLiteral("99;1; ");
const QString mac = QStringLiteral("AA:AA:AA:AA:AA:AA;1; ");

// Runs one test function of this program again in a child process on a private X server,
// for what the offscreen platform lacks (the X selection), and fails when it fails there.
void runOnPrivateXServer(const char *function)
{
    // The QVERIFY2 checks below return from this function on failure. The QProcess destructor then
    // kills a server that is still running, so early returns need no cleanup of their own.
    QProcess xvfb;
    // With -displayfd 1 the server picks a free display number itself and writes it to its
    // standard output, so parallel runs do not fight over a fixed number.
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY2(xvfb.waitForStarted(10000), "Xvfb is needed; scripts/deps installs it");
    QByteArray display;
    QElapsedTimer clock;
    clock.start();
    // The number may arrive in pieces, and only the closing newline shows that it is complete: "9"
    // could be the start of "99". The clock bounds the whole wait, as one waitForReadyRead call
    // bounds only a single read.
    while (!display.endsWith('\n') && clock.elapsed() < 30000) {
        xvfb.waitForReadyRead(1000);
        display += xvfb.readAllStandardOutput();
    }
    QVERIFY2(display.endsWith('\n'), "Xvfb gave no display number");

    QProcess child;
    // setProcessEnvironment replaces the child's whole environment, so it starts from a copy of
    // this process's and changes just the platform and the display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The trimmed number becomes a display name: "99" and a newline give ":99".
    env.insert(QStringLiteral("DISPLAY"),
               QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    child.setProcessEnvironment(env);
    // Both output channels end up in one stream, which serves as the failure message below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A function name as argument makes the test program run that function alone.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
    const bool finished = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    // The server is stopped before the child's result is checked, because a failing check returns
    // at once. The results needed for it are already held in locals or in the child object.
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    // The exit code means something only after a normal exit, so a timeout and a crash are checked
    // separately. QTest exits with 0 when no test failed.
    QVERIFY2(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
}

} // namespace

// Checks MaskedText directly first, then MaskEdit through real key, focus and mouse events, with
// several inputs repeated so both must give the same text. QTest runs a slot once for each row
// that its _data partner adds, and the column names there must match the QFETCH names. Every test
// builds its own field or widget, so no state passes between tests or rows.
class TestMaskedField : public QObject {
    Q_OBJECT

private slots:
    void setting_data();
    void setting();
    void typing_data();
    void typing();
    void backspaceAndDelete();
    void widgetTyping_data();
    void widgetTyping();
    void widgetEscapeRestoresFocusText();
    void widgetEscapeAfterFocusComesBack_data();
    void widgetEscapeAfterFocusComesBack();
    void widgetSelectionIsOverwritten();
    void widgetMiddleButtonPaste();
};

void TestMaskedField::setting_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // A separator in the input ends its group early and the rest is filled with blanks: "0"
    // becomes "0  " before the third dot.
    QTest::newRow("address") << ip << "192.168.0.10"
                             << "192.168.0  .10 ";
    QTest::newRow("address already in layout") << ip << "192.168.0  .10 "
                                               << "192.168.0  .10 ";
    QTest::newRow("empty address") << ip << ""
                                   << "   .   .   .   ";
    QTest::newRow("address missing groups") << ip << "10.1"
                                            << "10 .1  .   .   ";
    // The surplus 4 is dropped instead of spilling into the next group, and the dot after it still
    // starts the second group.
    QTest::newRow("address group too long is cut") << ip << "1234.5.6.7"
                                                   << "123.5  .6  .7  ";
    QTest::newRow("port padded") << port << "8080"
                                 << "8080 ";
    QTest::newRow("port in layout") << port << "8080 "
                                    << "8080 ";
    QTest::newRow("port cut") << port << "123456"
                              << "12345";
    QTest::newRow("two positions take the first two") << minutes << "120"
                                                      << "12";
    QTest::newRow("empty minutes") << minutes << ""
                                   << "  ";
    QTest::newRow("mac") << mac << "00:1A:2B:3C:4D:5E"
                         << "00:1A:2B:3C:4D:5E";
    QTest::newRow("empty mac") << mac << ""
                               << "  :  :  :  :  :  ";
}

void TestMaskedField::setting()
{
    QFETCH(QString, mask);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    MaskedText field(mask);
    field.setText(input);
    QCOMPARE(field.text(), expected);
    // The text keeps the full pattern width whatever was set: 15 for an address, 5 for a port.
    QCOMPARE(field.text().size(), field.width());
    // What was read back sets to itself.
    field.setText(field.text());
    QCOMPARE(field.text(), expected);
}

void TestMaskedField::typing_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("cursorAfter");
    QTest::addColumn<int>("refused");

    // A dot typed inside a group jumps past the next separator. After "192.168.0" the cursor is at
    // 9; the dot takes it over the blanks at 9 and 10 and the separator at 11 to 12, and "10" then
    // ends at 14.
    QTest::newRow("address with dots") << ip << "" << 0 << "192.168.0.10"
                                       << "192.168.0  .10 " << 14 << 0;
    // The cursor rests on the separator after a full group, at 3 after "192", and the next digit
    // steps over it. The end position 15 lies behind the last character.
    QTest::newRow("address all digits") << ip << "" << 0 << "192168000010"
                                        << "192.168.000.010" << 15 << 0;
    QTest::newRow("overwrites") << ip << "10.0.0.1" << 0 << "172"
                                << "172.0  .0  .1  " << 3 << 0;
    QTest::newRow("letters refused") << ip << "" << 0 << "1a2"
                                     << "12 .   .   .   " << 2 << 1;
    QTest::newRow("full field refuses more") << minutes << "" << 0 << "123"
                                             << "12" << 2 << 1;
    QTest::newRow("port ends in a blank") << port << "" << 0 << "8080"
                                          << "8080 " << 4 << 0;
    QTest::newRow("wrong separator refused") << ip << "" << 0 << "1:"
                                             << "1  .   .   .   " << 1 << 1;
    // Position 12 starts the last group. The 5 moves the cursor to 13, and the dot is refused
    // because no separator follows.
    QTest::newRow("separator in the last group refused") << ip << "" << 12 << "5."
                                                         << "   .   .   .5  " << 13 << 1;
    QTest::newRow("typing on a separator skips it") << ip << "" << 3 << "7"
                                                    << "   .7  .   .   " << 5 << 0;
    QTest::newRow("mac takes letters") << mac << "" << 0 << "0a:1B"
                                       << "0a:1B:  :  :  :  " << 5 << 0;
    // A space is refused as a key even though it is the character shown for a blank.
    QTest::newRow("space refused") << port << "" << 0 << " "
                                   << "     " << 0 << 1;
}

void TestMaskedField::typing()
{
    QFETCH(QString, mask);
    QFETCH(QString, start);
    QFETCH(int, cursor);
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    QFETCH(int, cursorAfter);
    QFETCH(int, refused);

    MaskedText field(mask);
    field.setText(start);
    int refusals = 0;
    for (const QChar c : keys) {
        // type() returns the cursor for the next key, or a negative number when it refuses the
        // character. The cursor then stays put, so in "1a2" the 2 lands directly after the 1.
        const int next = field.type(cursor, c);
        if (next < 0)
            ++refusals;
        else
            cursor = next;
    }
    QCOMPARE(field.text(), expected);
    QCOMPARE(cursor, cursorAfter);
    QCOMPARE(refusals, refused);
}

void TestMaskedField::backspaceAndDelete()
{
    MaskedText field(ip);
    field.setText(QStringLiteral("192.168.0.1"));
    // Backspace after the dot skips it and blanks the digit before.
    QCOMPARE(field.erasePrevious(4), 2);
    QCOMPARE(field.text(), QStringLiteral("19 .168.0  .1  "));
    // The second argument is an end position, not a length: nine positions from 4 would reach the
    // 1 at position 12, which must survive. The separators inside the range stay.
    field.blank(4, 9);
    QCOMPARE(field.text(), QStringLiteral("19 .   .   .1  "));
    // At the start there is nothing to erase, and the cursor stays at 0 rather than going
    // negative.
    QCOMPARE(field.erasePrevious(0), 0);
}

void TestMaskedField::widgetTyping_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");

    QTest::newRow("address") << ip << "192.168.0.10"
                             << "192.168.0  .10 ";
    QTest::newRow("port") << port << "8080"
                          << "8080 ";
    QTest::newRow("three digits into two") << minutes << "120"
                                           << "12";
    QTest::newRow("refused letters") << port << "8x0"
                                     << "80   ";
}

void TestMaskedField::widgetTyping()
{
    QFETCH(QString, mask);
    QFETCH(QString, keys);
    QFETCH(QString, expected);

    MaskEdit edit;
    edit.setEditMask(mask);
    edit.show();
    edit.setFocus();
    edit.setCursorPosition(0);
    QTest::keyClicks(&edit, keys);
    QCOMPARE(edit.text(), expected);

    // Backspace through the widget blanks rather than shifts.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    // Removing a character would leave the text one shorter than the pattern.
    QCOMPARE(edit.text().size(), expected.size());
}

void TestMaskedField::widgetEscapeRestoresFocusText()
{
    QWidget window;
    MaskEdit *edit = new MaskEdit(&window);
    MaskEdit *other = new MaskEdit(&window);
    edit->setEditMask(ip);
    other->setEditMask(port);
    other->move(0, 40);
    edit->setText(QStringLiteral("10.0.0.1"));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Focus goes to the other field first, so that the edit gets a fresh focus-in after its text
    // was set, even if activating the window had already focused it.
    other->setFocus();
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, QStringLiteral("192.168"));
    // Only the typed groups change: "192" covers "10 ", the dot moves on, and "168" covers "0  ".
    QCOMPARE(edit->text(), QStringLiteral("192.168.0  .1  "));
    QTest::keyClick(edit, Qt::Key_Escape);
    QCOMPARE(edit->text(), QStringLiteral("10 .0  .0  .1  "));
}

void TestMaskedField::widgetEscapeAfterFocusComesBack_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("restored");
    // Back from another window or the context menu: still the text from before the edit.
    QTest::newRow("window activated again")
        << int(Qt::ActiveWindowFocusReason) << QStringLiteral("10 .0  .0  .1  ");
    QTest::newRow("context menu closed")
        << int(Qt::PopupFocusReason) << QStringLiteral("10 .0  .0  .1  ");
    // Entered again from another control: the edited text is the new starting point.
    QTest::newRow("tabbed into again")
        << int(Qt::TabFocusReason) << QStringLiteral("192.168.0  .1  ");
}

void TestMaskedField::widgetEscapeAfterFocusComesBack()
{
    QFETCH(int, reason);
    QFETCH(QString, restored);
    MaskEdit edit;
    edit.setEditMask(ip);
    edit.setText(QStringLiteral("10.0.0.1"));
    edit.show();
    edit.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&edit));
    edit.setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(edit.hasFocus());
    edit.setCursorPosition(0);
    QTest::keyClicks(&edit, QStringLiteral("192.168"));

    // Sending the events directly runs the widget's focus handling with the chosen reason without
    // moving the real focus, so no second window or menu is needed.
    QFocusEvent out(QEvent::FocusOut, Qt::FocusReason(reason));
    QCoreApplication::sendEvent(&edit, &out);
    QFocusEvent in(QEvent::FocusIn, Qt::FocusReason(reason));
    QCoreApplication::sendEvent(&edit, &in);
    QTest::keyClick(&edit, Qt::Key_Escape);
    QCOMPARE(edit.text(), restored);

    // Refilled while it had no focus (a window shown again): Escape gives the new text.
    edit.clearFocus();
    edit.setText(QStringLiteral("172.16.0.1"));
    edit.setFocus(Qt::ActiveWindowFocusReason);
    QTRY_VERIFY(edit.hasFocus());
    QTest::keyClicks(&edit, QStringLiteral("99"));
    QTest::keyClick(&edit, Qt::Key_Escape);
    QCOMPARE(edit.text(), QStringLiteral("172.16 .0  .1  "));
}

void TestMaskedField::widgetSelectionIsOverwritten()
{
    MaskEdit edit;
    edit.setEditMask(ip);
    edit.setText(QStringLiteral("192.168.0.10"));
    edit.show();
    edit.setFocus();
    edit.selectAll();
    QTest::keyClicks(&edit, QStringLiteral("10"));
    // The first key blanks the whole selection and lands at its start, and the second follows it.
    // Nothing of the old address is left, but the dots are.
    QCOMPARE(edit.text(), QStringLiteral("10 .   .   .   "));
}

void TestMaskedField::widgetMiddleButtonPaste()
{
    // In the child the xcb platform supports the selection, so this branch is not taken again and
    // the rows below run there. The parent only reports the child's result.
    if (!QApplication::clipboard()->supportsSelection()) {
        runOnPrivateXServer("widgetMiddleButtonPaste");
        return;
    }
    // The X selection pasted with the middle button follows the typing rules at the click.
    const struct {
        const char *selection, *expected;
    } rows[] = {
        {"75", "7501 "},     // overwrites, no wider than the pattern
        {"9x", "2001 "},     // a refused character refuses the whole paste
        {" 1234 ", "1234 "}, // blanks around the selection are dropped
    };
    for (const auto &row : rows) {
        // A new widget for each row makes every paste start from "2001 ".
        MaskEdit edit;
        edit.setEditMask(port);
        edit.setText(QStringLiteral("2001"));
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QApplication::clipboard()->setText(QString::fromLatin1(row.selection),
                                           QClipboard::Selection);
        // A click two pixels from the left edge puts the paste at position 0, which is why "75"
        // replaces the "20" of "2001".
        QTest::mouseClick(&edit, Qt::MiddleButton, {}, QPoint(2, edit.height() / 2));
        QCOMPARE(edit.text(), QString::fromLatin1(row.expected));
    }
}

} // namespace tqv

// The generated main passes the command line to QTest, which is what lets runOnPrivateXServer name
// a single function.
QTEST_MAIN(tqv::TestMaskedField)
#include "tst_masked_field.moc"
