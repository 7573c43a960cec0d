#include "core/pane/pane_model.h"
#include "core/terminal_model.h"
#include "ui/error_report.h"
#include "ui/pane_view.h"
#include "ui/untPrincipal.h"

#include <QAccessible>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace kelvo {

// The pane view on the offscreen platform: what it shows for the bytes, what the user's editing
// does to them, the hex view, saving, and reading through the accessible text interface.
class PaneViewTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rendering_data();
    void rendering();
    void crLfSplitAcrossPieces();
    void batchedRepaint();
    void editing_data();
    void editing();
    void memoKeys_data();
    void memoKeys();
    void selectionDeletesExactlyItsBytes();
    void mouseSelectionAndDoubleClick();
    void longLineWrapsAndScrolls();
    void accessibleText();
    void hexView();
    void saveAs_data();
    void saveAs();
    void bigPaneInTheWindow();

private:
    QStringList shown()
    {
        m_view->flush();
        return m_view->visibleLines();
    }
    QAccessibleTextInterface *accessibleText(PaneView *view)
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
        return iface ? iface->textInterface() : nullptr;
    }
    QAction *menuAction(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        qFatal("no menu item %s", qPrintable(text));
    }

    std::unique_ptr<PaneModel> m_model;
    std::unique_ptr<PaneView> m_view;
    QTemporaryDir m_dir;
    QStringList m_boxes;
};

void PaneViewTest::init()
{
    m_model = std::make_unique<PaneModel>();
    m_view = std::make_unique<PaneView>();
    m_view->resize(473, 245);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(11);
    m_view->setFont(mono);
    m_view->setModel(m_model.get());
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_boxes.clear();
    ErrorReport::setPresenter(
        [this](QWidget *, ErrorReport::Icon, const QString &text) { m_boxes << text; });
}

void PaneViewTest::cleanup()
{
    ErrorReport::setPresenter({});
    m_view.reset();
    m_model.reset();
}

void PaneViewTest::rendering_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("CR LF, lone CR, lone LF")
        << QByteArray("a\r\nb\rc\nd") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("break at the end") << QByteArray("a\r\n") << QStringList{"a", ""};
    QTest::newRow("empty") << QByteArray() << QStringList{""};
    QTest::newRow("controls as pictures")
        << QByteArray("\0\x01\t\x1b\x7f", 5) << QStringList{QString::fromUtf8("␀␁␉␛␡")};
    QTest::newRow("Latin-1") << QByteArray("\xe9\xff\xa0")
                             << QStringList{QString::fromUtf8("\u00e9\u00ff\u00a0")};
    QTest::newRow("C1 bytes not dropped")
        << QByteArray("\x80\x9f") << QStringList{QString::fromUtf8("\ue080\ue09f")};
}

void PaneViewTest::rendering()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    m_model->append(bytes);
    QCOMPARE(shown(), rows);
    QCOMPARE(m_view->rowCount(), rows.size());
}

void PaneViewTest::crLfSplitAcrossPieces()
{
    // A CR LF split between two appends, and between two stored pieces, is one break.
    m_model->append("one\r");
    QCOMPARE(shown(), (QStringList{"one", ""}));
    m_model->append("\ntwo");
    QCOMPARE(shown(), (QStringList{"one", "two"}));

    m_model->clear();
    const int cols = m_view->columns();
    QByteArray first(PaneModel::kPieceSize - 1, 'x');
    first += '\r';
    m_model->append(first);
    m_model->append("\nlast\r\n");
    QVERIFY(m_model->pieceCount() == 2);
    m_view->flush();
    const qint64 longRows = (PaneModel::kPieceSize - 1 + cols - 1) / cols;
    QCOMPARE(m_view->rowCount(), longRows + 2);
    m_view->scrollToEnd();
    QCOMPARE(m_view->visibleLines().mid(m_view->visibleLines().size() - 2),
             (QStringList{"last", ""}));
    QCOMPARE(m_view->index().rowStart(longRows), PaneModel::kPieceSize + 1);
    QCOMPARE(m_view->index().rowOf(PaneModel::kPieceSize + 1), longRows);
}

void PaneViewTest::batchedRepaint()
{
    QSignalSpy changed(m_view.get(), &PaneView::contentChanged);
    for (int i = 0; i < 100; ++i)
        m_model->append("chunk ");
    QVERIFY(m_view->hasPending());
    QCOMPARE(m_view->visibleLines(), QStringList{""});
    // Shown within the repaint delay, in one go.
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->hasPending(), 1000);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_view->visibleLines().join(QString()), QStringLiteral("chunk ").repeated(100));
    // Clearing drops what was pending.
    m_model->append("pending");
    m_model->clear();
    QVERIFY(!m_view->hasPending());
    QCOMPARE(m_view->visibleLines(), QStringList{""});
}

void PaneViewTest::editing_data()
{
    // How keys map onto editing; what each edit does to the bytes is the editor's own table
    // (tst_pane_editing). Steps: "t:text" types, "p:text" pastes, "c:text" puts text on the
    // clipboard, "enter", "bs", "del", "undo", "all", "left", "right", "home", "cut", "copy",
    // "sins" (Shift+Insert), "sdel" (Shift+Delete), "shl" (Shift+Left).
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("after");
    auto row = [](const char *name, QByteArray before, QStringList steps, QByteArray after) {
        QTest::newRow(name) << before << steps << after;
    };
    row("typing", "", {"t:abc"}, "abc");
    row("Latin-1 character", "", {QString::fromUtf8("t:\u00e9")}, "\xe9");
    row("Enter is CR LF", "x", {"enter", "t:y"}, "x\r\ny");
    row("Backspace takes a CR LF whole", "ab\r\n", {"bs"}, "ab");
    row("Delete takes a CR LF whole", "a\r\nb", {"home", "del"}, "\r\nb");
    row("moving left over a CR LF", "a\r\nb", {"left", "left", "bs"}, "\r\nb");
    row("paste makes breaks CR LF", "", {QString::fromUtf8("p:p\nq\u20acr\rs")}, "p\r\nq?r\r\ns");
    row("Shift+Insert pastes", "a", {"c:xy", "sins"}, "axy");
    row("undo typing as one step", "abc", {"t:XY", "undo"}, "abc");
    row("select all, delete, undo", "hello", {"all", "del", "undo"}, "hello");
    row("cut and paste back", "abcd", {"shl", "shl", "cut", "home", "sins"}, "cdab");
    row("Shift+Delete cuts", "abcd", {"shl", "sdel", "home", "sins"}, "dabc");
    row("copy leaves the bytes", "abcd", {"all", "copy", "right", "t:x", "sins"}, "abcdxabcd");
}

void PaneViewTest::editing()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, after);
    m_model->append(before);
    m_view->setFocus();
    QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ControlModifier);
    QWidget *w = m_view.get();
    using Key = std::pair<Qt::Key, Qt::KeyboardModifiers>;
    static const QHash<QString, Key> keys{
        {"enter", {Qt::Key_Return, Qt::NoModifier}},
        {"bs", {Qt::Key_Backspace, Qt::NoModifier}},
        {"del", {Qt::Key_Delete, Qt::NoModifier}},
        {"undo", {Qt::Key_Z, Qt::ControlModifier}},
        {"all", {Qt::Key_A, Qt::ControlModifier}},
        {"left", {Qt::Key_Left, Qt::NoModifier}},
        {"right", {Qt::Key_Right, Qt::NoModifier}},
        {"home", {Qt::Key_Home, Qt::ControlModifier}},
        {"cut", {Qt::Key_X, Qt::ControlModifier}},
        {"copy", {Qt::Key_C, Qt::ControlModifier}},
        {"sins", {Qt::Key_Insert, Qt::ShiftModifier}},
        {"sdel", {Qt::Key_Delete, Qt::ShiftModifier}},
        {"shl", {Qt::Key_Left, Qt::ShiftModifier}},
    };
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("t:"))) {
            // Key events carrying the text, as a keyboard layout delivers them.
            for (const QChar c : step.mid(2)) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(w, &press);
            }
        } else if (step.startsWith(QLatin1String("p:"))) {
            QApplication::clipboard()->setText(step.mid(2));
            QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
        } else if (step.startsWith(QLatin1String("c:"))) {
            QApplication::clipboard()->setText(step.mid(2));
        } else if (keys.contains(step)) {
            const auto [key, modifiers] = keys.value(step);
            QTest::keyClick(w, key, modifiers);
        } else {
            QFAIL(qPrintable(step));
        }
    }
    QCOMPARE(m_model->bytes(), after);
    // What is shown always matches the bytes.
    m_view->flush();
    QCOMPARE(m_view->rowCount(), m_view->index().rowOf(m_model->size()) + 1);
}

void PaneViewTest::memoKeys_data()
{
    // Pane A of the window as a memo answers keys and clicks. Steps: a key sequence ("Ctrl+Left"),
    // "t:text" typed as a keyboard layout delivers it, "p:text" pasted, "dleft" / "dmiddle" /
    // "dright" a double-click with that button. `focusLeaves`: the pane has lost the focus after.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("focusLeaves");
    auto row = [](const char *name, QStringList steps, QByteArray after, bool leaves = false) {
        QTest::newRow(name) << steps << after << leaves;
    };
    // Pane A holds "alpha beta" with the caret at its end.
    row("left double-click empties pane A", {"dleft"}, "");
    row("middle double-click does not", {"dmiddle"}, "alpha beta");
    row("right double-click does not", {"dright"}, "alpha beta");
    row("Tab moves the focus", {"Tab"}, "alpha beta", true);
    row("Shift+Tab moves it back", {"Shift+Tab"}, "alpha beta", true);
    row("a pasted tab is kept", {"p:x\ty"}, "alpha betax\ty");
    row("Alt+letter types nothing", {"Alt+Q", "Alt+Shift+W"}, "alpha beta");
    row("Ctrl+Left moves by word", {"Ctrl+Left", "t:X"}, "alpha Xbeta");
    row("Ctrl+Right moves by word", {"Ctrl+Home", "Ctrl+Right", "t:X"}, "alpha Xbeta");
    row("Ctrl+Shift+Left selects a word", {"Ctrl+Shift+Left", "t:X"}, "alpha X");
    row("Ctrl+Shift+Right selects a word", {"Ctrl+Home", "Ctrl+Shift+Right", "t:X"}, "Xbeta");
    row("Ctrl+Backspace deletes a word", {"Ctrl+Backspace"}, "alpha ");
    row("Ctrl+Delete deletes a word", {"Ctrl+Home", "Ctrl+Delete"}, "beta");
    row("a character outside the code page is ?", {QString::fromUtf8("t:\u20ac")},
        "alpha beta?");
    row("a pair of surrogates is one character",
        {QString::fromUtf8("t:\U0001F600"), QString::fromUtf8("p:\u00e9\U0001F600")},
        "alpha beta?\xe9?");
}

void PaneViewTest::memoKeys()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, after);
    QFETCH(bool, focusLeaves);
    TfrmPrincipal window([](int) { return QString(); });
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *mmo1 = window.findChild<PaneView *>(QStringLiteral("mmo1"));
    QVERIFY(mmo1);
    window.model().pane(TerminalModel::Side::A).append("alpha beta");
    mmo1->setFocus();
    QTest::keyClick(mmo1, Qt::Key_End, Qt::ControlModifier);
    QString typed;
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("t:"))) {
            typed += step.mid(2);
            // One key event carries a whole character, a pair of surrogates included.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, step.mid(2));
            QApplication::sendEvent(mmo1, &press);
        } else if (step.startsWith(QLatin1String("p:"))) {
            typed += step.mid(2);
            QApplication::clipboard()->setText(step.mid(2));
            QTest::keyClick(mmo1, Qt::Key_V, Qt::ControlModifier);
        } else if (step.startsWith(QLatin1String("d"))) {
            const Qt::MouseButton button = step == "dleft"     ? Qt::LeftButton
                                           : step == "dmiddle" ? Qt::MiddleButton
                                                               : Qt::RightButton;
            QTest::mouseDClick(mmo1->viewport(), button, {}, QPoint(20, 20));
        } else {
            const QKeySequence keys = QKeySequence::fromString(step);
            QCOMPARE(keys.count(), 1);
            QTest::keyClick(mmo1, keys[0].key(), keys[0].keyboardModifiers());
        }
    }
    QCOMPARE(window.model().pane(TerminalModel::Side::A).bytes(), after);
    QCOMPARE(QApplication::focusWidget() != mmo1, focusLeaves);
    // What a pane stores for a text is what "Send string" sends for it.
    if (!typed.isEmpty() && after.startsWith("alpha beta"))
        QCOMPARE(after.mid(10), TerminalModel::composeMessage(typed, false, false));
}

void PaneViewTest::selectionDeletesExactlyItsBytes()
{
    QByteArray all;
    for (int i = 0; i < 5000; ++i)
        all += "line " + QByteArray::number(i) + "\r\n";
    // Across a piece boundary, after the content was appended in pieces.
    m_model->append(all.left(3000));
    m_model->append(all.mid(3000));
    const qsizetype from = 2993, to = 41000;
    m_view->setSelection(from, to);
    QTest::keyClick(m_view.get(), Qt::Key_Delete);
    QCOMPARE(m_model->bytes(), all.left(from) + all.mid(to));
    QCOMPARE(m_view->caret(), from);
    // A context menu's Delete does the same; Select All + Delete empties the model.
    std::unique_ptr<QMenu> menu(m_view->createContextMenu());
    menuAction(menu.get(), QStringLiteral("Select All"))->trigger();
    menu.reset(m_view->createContextMenu());
    menuAction(menu.get(), QStringLiteral("Delete"))->trigger();
    QVERIFY(m_model->isEmpty());
    QCOMPARE(m_view->visibleLines(), QStringList{""});
}

void PaneViewTest::mouseSelectionAndDoubleClick()
{
    m_model->append("alpha beta_2 gamma\r\nsecond line");
    m_view->flush();
    QWidget *vp = m_view->viewport();
    const QRect c0 = m_view->caretRect(0), c5 = m_view->caretRect(5);
    QTest::mousePress(vp, Qt::LeftButton, {}, c0.center());
    QTest::mouseMove(vp, c5.center());
    QTest::mouseRelease(vp, Qt::LeftButton, {}, c5.center());
    QCOMPARE(m_view->selectionStart(), 0);
    QCOMPARE(m_view->selectionEnd(), 5);
    // Shift+Down extends by a row.
    QTest::keyClick(m_view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(m_view->selectionEnd(), 25);
    QSignalSpy doubled(m_view.get(), &PaneView::doubleClicked);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, m_view->caretRect(8).center());
    QCOMPARE(doubled.count(), 1);
    QCOMPARE(m_view->selectionStart(), 6);
    QCOMPARE(m_view->selectionEnd(), 12);
}

void PaneViewTest::longLineWrapsAndScrolls()
{
    QByteArray line(1 << 20, 'x');
    for (qsizetype i = 0; i < line.size(); i += 1000)
        line[i] = char('A' + (i / 1000) % 26);
    m_model->append(line);
    m_model->append("\r\nend");
    m_view->flush();
    const int cols = m_view->columns();
    const qint64 lineRows = (line.size() + cols - 1) / cols;
    QCOMPARE(m_view->rowCount(), lineRows + 1);
    // Any row of the long line shows its slice of it.
    for (const qint64 row : {qint64(0), lineRows / 2, lineRows - 1}) {
        m_view->scrollToRow(row);
        const QStringList lines = m_view->visibleLines();
        QCOMPARE(lines.at(row - m_view->topRow()), QString::fromLatin1(line.mid(row * cols, cols)));
    }
    // Keys move through it and reach the end and the start.
    m_view->setFocus();
    QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(m_view->visibleLines().constLast(), QStringLiteral("end"));
    QTest::keyClick(m_view.get(), Qt::Key_PageUp);
    QTest::keyClick(m_view.get(), Qt::Key_Up);
    QVERIFY(m_view->caret() < line.size());
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(m_view->topRow(), 0);
    QCOMPARE(m_view->caret(), 0);
    // The wheel scrolls.
    QWheelEvent wheel(QPointF(10, 10), m_view->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_view->viewport(), &wheel);
    QVERIFY(m_view->topRow() > 0);
}

void PaneViewTest::accessibleText()
{
    m_model->append("first line\r\nsecond\rthird");
    QAccessibleTextInterface *text = accessibleText(m_view.get());
    QVERIFY(text);
    QCOMPARE(text->characterCount(), int(m_model->size()));
    QCOMPARE(text->text(12, 18), QStringLiteral("second"));
    int from = -1, to = -1;
    QCOMPARE(text->textAtOffset(14, QAccessible::LineBoundary, &from, &to),
             QStringLiteral("second\r"));
    QCOMPARE(from, 12);
    QCOMPARE(text->textAfterOffset(14, QAccessible::LineBoundary, &from, &to),
             QStringLiteral("third"));
    QCOMPARE(text->textBeforeOffset(14, QAccessible::LineBoundary, &from, &to),
             QStringLiteral("first line\r\n"));
    QCOMPARE(text->textAtOffset(2, QAccessible::WordBoundary, &from, &to), QStringLiteral("first"));
    text->setSelection(0, 6, 10);
    QCOMPARE(m_view->selectionStart(), 6);
    text->selection(0, &from, &to);
    QCOMPARE(std::make_pair(from, to), std::make_pair(6, 10));
    text->setCursorPosition(3);
    QCOMPARE(text->cursorPosition(), 3);
    QCOMPARE(text->selectionCount(), 0);
}

void PaneViewTest::hexView()
{
    QObject::connect(m_view.get(), &PaneView::contentChanged, m_view.get(), &PaneView::scrollToEnd);
    m_model->append(QByteArray("Hello, pane!\r\n\0\xff", 16) + "tail");
    std::unique_ptr<QMenu> menu(m_view->createContextMenu());
    QAction *hex = menuAction(menu.get(), QStringLiteral("Hex View"));
    QVERIFY(hex->isCheckable() && !hex->isChecked());
    hex->trigger();
    QVERIFY(m_view->isHexView());
    QCOMPARE(
        shown(),
        (QStringList{"00000000  48 65 6C 6C 6F 2C 20 70 61 6E 65 21 0D 0A 00 FF  Hello, pane!..."
                     "\u00ff",
                     "00000010  74 61 69 6C                                      tail"}));
    // Read-only: typing changes nothing; appends show up.
    m_view->setFocus();
    QTest::keyClicks(m_view.get(), "zz");
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    menu.reset(m_view->createContextMenu());
    QVERIFY(!menuAction(menu.get(), QStringLiteral("&Paste"))->isEnabled());
    for (int i = 0; i < 40; ++i)
        m_model->append("0123456789abcdef");
    m_model->append("END");
    QTRY_VERIFY(!m_view->hasPending());
    QCOMPARE(m_view->visibleLines().constLast(), QStringLiteral("00000290  63 64 65 66 45 4E 44") +
                                                     QString(9 * 3 + 2, u' ') +
                                                     QStringLiteral("cdefEND"));
    QCOMPARE(m_model->size(), 20 + 40 * 16 + 3);
    // Unchecked, the text comes back.
    menu.reset(m_view->createContextMenu());
    menuAction(menu.get(), QStringLiteral("Hex View"))->trigger();
    QVERIFY(!m_view->isHexView());
    QVERIFY(m_view->visibleLines().constLast().endsWith(QStringLiteral("0123456789abcdefEND")));
}

void PaneViewTest::saveAs_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason"); // empty: the save succeeds
    QTest::newRow("exact bytes") << "saved.bin" << QString();
    // A file size limit makes the write fail halfway, as a full disk would.
    QTest::newRow("write fails halfway") << "toolarge.bin"
                                         << "File too large";
    QTest::newRow("device that is full") << "/dev/full"
                                         << "No space left on device";
}

void PaneViewTest::saveAs()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QByteArray bytes;
    for (int i = 0; i < 64 * 1024; ++i)
        bytes += char(i * 7);
    bytes.prepend(QByteArray("\0\r\n\xff\x80", 5));
    m_model->append(bytes);
    const QString path = target.startsWith('/') ? target : m_dir.filePath(target);
    QFileDialog *dialog = m_view->saveDialog();
    dialog->setOption(QFileDialog::DontConfirmOverwrite); // /dev/full exists
    QTimer::singleShot(0, dialog, [dialog, path] {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    });
    rlimit old{};
    const bool limit = target == QLatin1String("toolarge.bin");
    if (limit) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 16 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    std::unique_ptr<QMenu> menu(m_view->createContextMenu());
    menuAction(menu.get(), QStringLiteral("Save As..."))->trigger();
    if (limit)
        setrlimit(RLIMIT_FSIZE, &old);
    if (reason.isEmpty()) {
        QCOMPARE(m_boxes, QStringList());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        return;
    }
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.constFirst(), QStringLiteral("Cannot save file \"%1\". %2.")
                                       .arg(QFileInfo(path).absoluteFilePath(), reason));
    if (limit)
        QCOMPARE(QDir(m_dir.path()).entryList({"toolarge*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    else
        QVERIFY(QFileInfo(path).exists());
}

void PaneViewTest::bigPaneInTheWindow()
{
    // 32 MiB of numbered lines into pane B of the real window.
    TfrmPrincipal window([](int) { return QString(); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *mmo2 = window.findChild<PaneView *>(QStringLiteral("mmo2"));
    QVERIFY(mmo2 && window.findChild<PaneView *>(QStringLiteral("mmo1")));
    auto line = [](int n) {
        return QByteArray::number(n).rightJustified(9, '0') + " abcdefghij\r\n";
    };
    const int lineSize = int(line(0).size());
    const int lines = 32 * 1024 * 1024 / lineSize;
    QByteArray chunk;
    for (int n = 0; n < lines; ++n) {
        chunk += line(n);
        if (chunk.size() >= 64 * 1024 || n == lines - 1) {
            window.model().receive(TerminalModel::Side::B, chunk);
            chunk.clear();
        }
    }
    const QString first = QString::fromLatin1(line(0).chopped(2));
    const QString last = QString::fromLatin1(line(lines - 1).chopped(2));
    // Auto-scroll shows the end once the batch is painted.
    QTRY_VERIFY(!mmo2->hasPending());
    QCOMPARE(mmo2->topRow(), mmo2->rowCount() - mmo2->visibleRows());
    QVERIFY(mmo2->visibleLines().contains(last));
    // The accessible text reads both ends.
    QAccessibleTextInterface *text = accessibleText(mmo2);
    QVERIFY(text);
    QCOMPARE(text->characterCount(), lines * lineSize);
    QCOMPARE(text->text(0, first.size()), first);
    int from = 0, to = 0;
    QCOMPARE(text->textAtOffset(text->characterCount() - 3, QAccessible::LineBoundary, &from, &to),
             last + QStringLiteral("\r\n"));
    // Ctrl+Home shows the first line.
    mmo2->setFocus();
    QTest::keyClick(mmo2, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(mmo2->visibleLines().constFirst(), first);
    // The middle, by the scroll bar.
    mmo2->verticalScrollBar()->setValue(lines / 2);
    QCOMPARE(mmo2->visibleLines().constFirst(), QString::fromLatin1(line(lines / 2).chopped(2)));
    // Select All + Delete empties the model: the comparison against empty pane A agrees.
    QTest::keyClick(mmo2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(mmo2, Qt::Key_Delete);
    QVERIFY(window.model().pane(TerminalModel::Side::B).isEmpty());
    QVERIFY(window.model().panesIdentical());
    QCOMPARE(mmo2->visibleLines(), QStringList{""});
}

} // namespace kelvo

QTEST_MAIN(kelvo::PaneViewTest)
#include "tst_pane_view.moc"
