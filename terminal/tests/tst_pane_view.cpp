#include "pane_model.h"
#include "pane_view.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QtTest>

// The pane view on the offscreen platform: what it shows for the bytes, and what the user's
// typing does to them.
class PaneViewTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rendering_data();
    void rendering();
    void crLfSplitAcrossChunks();
    void batchedRepaint();
    void typing_data();
    void typing();
    void deletingRemovesCoveredBytes();
    void longLineSoftBreaks();
    void followsTheEnd();

private:
    std::unique_ptr<PaneModel> m_model;
    std::unique_ptr<PaneView> m_view;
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
}

void PaneViewTest::cleanup()
{
    m_view.reset();
    m_model.reset();
}

void PaneViewTest::rendering_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("CR LF, lone CR, lone LF") << QByteArray("a\r\nb\rc\nd") << "a\nb\nc\nd";
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << "a\n\nb";
    QTest::newRow("tab stays a tab") << QByteArray("a\tb") << "a\tb";
    QTest::newRow("NUL and controls visible")
        << QByteArray("\0\x01\x1b\x7f", 4) << QString::fromUtf8("\u2400\u2401\u241b\u2421");
    QTest::newRow("Latin-1") << QByteArray("\xe9\xff\xa0")
                             << QString::fromUtf8("\u00e9\u00ff\u00a0");
    QTest::newRow("C1 bytes not dropped")
        << QByteArray("\x80\x9f") << QString::fromUtf8("\ue080\ue09f");
}

void PaneViewTest::rendering()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    m_model->append(bytes);
    m_view->flush();
    // Raw text: toPlainText() would turn a no-break space into a space.
    QCOMPARE(m_view->document()->toRawText().replace(QChar(0x2029), QLatin1Char('\n')), shown);
    QCOMPARE(m_model->bytes(), bytes);
    // Every document position maps back to the byte it stands for.
    QCOMPARE(m_view->byteAt(m_view->document()->characterCount() - 1), bytes.size());
}

void PaneViewTest::crLfSplitAcrossChunks()
{
    m_model->append("one\r");
    m_view->flush();
    QCOMPARE(m_view->toPlainText(), QStringLiteral("one\n"));
    m_model->append("\ntwo");
    m_view->flush();
    QCOMPARE(m_view->toPlainText(), QStringLiteral("one\ntwo"));
    QCOMPARE(m_view->byteAt(4), 5); // after the break: past both CR and LF
    QCOMPARE(m_model->bytes(), QByteArray("one\r\ntwo"));
}

void PaneViewTest::batchedRepaint()
{
    QSignalSpy changed(m_view.get(), &PaneView::contentChanged);
    for (int i = 0; i < 100; ++i)
        m_model->append("chunk ");
    QVERIFY(m_view->hasPending());
    QCOMPARE(m_view->toPlainText(), QString());
    // Shown within the repaint delay, in one go.
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->hasPending(), 1000);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_view->toPlainText().remove(QLatin1Char('\n')),
             QString(QStringLiteral("chunk ").repeated(100)));
    // Clearing drops what was pending.
    m_model->append("pending");
    m_model->clear();
    QVERIFY(!m_view->hasPending());
    QCOMPARE(m_view->toPlainText(), QString());
}

void PaneViewTest::typing_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("plain") << QByteArray() << "abc" << QByteArray("abc");
    QTest::newRow("after data") << QByteArray("x\r\ny") << "z" << QByteArray("x\r\nyz");
    QTest::newRow("Latin-1") << QByteArray() << QString::fromUtf8("\u00e9") << QByteArray("\xe9");
    QTest::newRow("outside Latin-1")
        << QByteArray("a") << QString::fromUtf8("\u20ac") << QByteArray("a?");
    QTest::newRow("after NUL") << QByteArray("\0", 1) << "b" << QByteArray("\0b", 2);
}

void PaneViewTest::typing()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, typed);
    QFETCH(QByteArray, after);
    m_model->append(before);
    m_view->flush();
    m_view->setFocus();
    m_view->moveCursor(QTextCursor::End);
    // Key events carrying the text, as a keyboard layout would deliver them.
    for (const QChar c : typed) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(m_view.get(), &press);
    }
    QCOMPARE(m_model->bytes(), after);
}

void PaneViewTest::deletingRemovesCoveredBytes()
{
    m_model->append("ab\r\ncd\ref");
    m_view->setFocus();
    // Pending data is shown before the key takes effect, so the edit lands at the real end.
    m_view->moveCursor(QTextCursor::End);
    QTest::keyClick(m_view.get(), Qt::Key_Return);
    QCOMPARE(m_model->bytes(), QByteArray("ab\r\ncd\ref\r\n"));
    QTest::keyClick(m_view.get(), Qt::Key_Backspace); // the CR LF just typed
    QCOMPARE(m_model->bytes(), QByteArray("ab\r\ncd\ref"));

    // Delete the first break (two bytes) from the start of line two.
    QTextCursor c(m_view->document());
    c.setPosition(3);
    m_view->setTextCursor(c);
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(m_model->bytes(), QByteArray("abcd\ref"));
    // The lone CR: one byte.
    c.setPosition(5);
    m_view->setTextCursor(c);
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(m_model->bytes(), QByteArray("abcdef"));
    // A selection across everything.
    m_view->selectAll();
    QTest::keyClick(m_view.get(), Qt::Key_Delete);
    QCOMPARE(m_model->bytes(), QByteArray());
    // Appending after edits still lines up.
    m_model->append("\r\nend");
    m_view->flush();
    QCOMPARE(m_view->toPlainText(), QStringLiteral("\nend"));
}

void PaneViewTest::longLineSoftBreaks()
{
    QByteArray line(5000, 'x');
    line[2500] = 'M';
    m_model->append(line);
    m_model->append("\r\ntail");
    m_view->flush();
    // Rows of the pane's width, none of them adding a byte.
    QVERIFY(m_view->document()->blockCount() > 10);
    QCOMPARE(m_view->toPlainText().remove(QLatin1Char('\n')), QString::fromLatin1(line + "tail"));
    QCOMPARE(m_view->byteAt(m_view->document()->characterCount() - 1), line.size() + 6);
    // Deleting a soft break removes no byte; deleting a character removes its byte.
    const QTextBlock second = m_view->document()->firstBlock().next();
    QTextCursor c(m_view->document());
    c.setPosition(second.position());
    m_view->setTextCursor(c);
    m_view->setFocus();
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(m_model->bytes(), line + "\r\ntail");
    const int mAt = m_view->toPlainText().indexOf(QLatin1Char('M'));
    c.setPosition(mAt + 1);
    m_view->setTextCursor(c);
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QByteArray expected = line;
    expected.remove(2500, 1);
    QCOMPARE(m_model->bytes(), expected + "\r\ntail");
}

void PaneViewTest::followsTheEnd()
{
    for (int i = 0; i < 200; ++i)
        m_model->append(QByteArray("line ") + QByteArray::number(i) + "\r\n");
    m_view->flush();
    m_view->scrollToEnd();
    QScrollBar *bar = m_view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    m_model->append("more\r\nand more\r\n");
    m_view->flush();
    m_view->scrollToEnd();
    QTRY_COMPARE(bar->value(), bar->maximum());
}

QTEST_MAIN(PaneViewTest)
#include "tst_pane_view.moc"
