// The device list grid: which moves it reports, and that appending and emptying keep
// row k showing entry k.
#include "ui/key_value_list.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

namespace tqv {

class TestKeyValueList : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startsWithOneBlankCurrentRow();
    void appendKeepsTheCurrentRowAndReportsNothing();
    void clickReportsAlsoTheCurrentRow();
    void keyboardMovesAreReported();
    void lettersAndDigitsDoNotMove_data();
    void lettersAndDigitsDoNotMove();
    void emptying_data();
    void emptying();
    void doubleClicks();

private:
    QList<int> reportedRows() const;
    KeyValueList *m_list = nullptr;
    QSignalSpy *m_select = nullptr;
};

void TestKeyValueList::init()
{
    m_list = new KeyValueList;
    m_list->resize(520, 300);
    m_list->setTitleCaptions(QStringLiteral("Endereço MAC"), QStringLiteral("Endereço IP"));
    m_list->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_list));
    // Attached after the list is shown, so the tests see only what happens once set-up is over.
    m_select = new QSignalSpy(m_list, &KeyValueList::selectCell);
}

void TestKeyValueList::cleanup()
{
    // The spy goes first, while the list it watches still exists. The list has no parent, so
    // nothing else deletes it.
    delete m_select;
    delete m_list;
}

QList<int> TestKeyValueList::reportedRows() const
{
    QList<int> rows;
    // The row is the second argument of selectCell; the column clicked plays no part in these
    // checks.
    for (const auto &args : *m_select)
        rows << args.at(1).toInt();
    return rows;
}

void TestKeyValueList::startsWithOneBlankCurrentRow()
{
    QCOMPARE(m_list->count(), 0);
    // An empty list still has one blank row, so the number of entries and the number of rows
    // differ only in this state.
    QCOMPARE(m_list->rowCount(), 1);
    QCOMPARE(m_list->currentDataRow(), 1);
    QCOMPARE(m_list->key(1), QString());
    QCOMPARE(m_list->horizontalHeaderItem(0)->text(), QStringLiteral("Endereço MAC"));
    QCOMPARE(m_list->horizontalHeaderItem(1)->text(), QStringLiteral("Endereço IP"));
    QCOMPARE(m_list->columnWidth(0), 264);
    QCOMPARE(m_list->rowHeight(0), 18);
    QVERIFY(m_list->editTriggers() == QAbstractItemView::NoEditTriggers);
    QCOMPARE(m_select->count(), 0);
}

void TestKeyValueList::appendKeepsTheCurrentRowAndReportsNothing()
{
    m_list->appendRow(QStringLiteral("00:1A:2B:3C:4D:5E"), QStringLiteral("192.168.0.1"));
    // The first entry fills the blank row instead of adding one below it; from then on both counts
    // agree.
    QCOMPARE(m_list->rowCount(), 1);
    QCOMPARE(m_list->currentDataRow(), 1);
    m_list->appendRow(QStringLiteral("00:1A:2B:3C:4D:5E"), QStringLiteral("192.168.0.2"));
    m_list->appendRow(QStringLiteral("0A:0B:0C:0D:0E:0F"), QStringLiteral("10.0.0.3"));
    QCOMPARE(m_list->count(), 3);
    QCOMPARE(m_list->rowCount(), 3);
    QCOMPARE(m_list->currentDataRow(), 1);
    // Keys need not be unique; row k shows entry k.
    QCOMPARE(m_list->key(2), QStringLiteral("00:1A:2B:3C:4D:5E"));
    QCOMPARE(m_list->value(2), QStringLiteral("192.168.0.2"));
    QCOMPARE(m_list->value(3), QStringLiteral("10.0.0.3"));

    m_list->moveTo(2);
    // Emptied after the move, so the zero below speaks for the append alone.
    m_select->clear();
    m_list->appendRow(QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(m_list->currentDataRow(), 2);
    QCOMPARE(m_select->count(), 0);
}

void TestKeyValueList::clickReportsAlsoTheCurrentRow()
{
    for (int i = 1; i <= 3; ++i)
        m_list->appendRow(QStringLiteral("key%1").arg(i), QStringLiteral("value%1").arg(i));
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, m_list->rowRect(1).center());
    // The second column of the same row: a click reports its row even when the current row does
    // not change, which gives the repeated 1 in the expected list.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, m_list->rowRect(1, 1).center());
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, m_list->rowRect(3).center());
    QCOMPARE(reportedRows(), (QList<int>{1, 1, 3}));
    QCOMPARE(m_list->currentDataRow(), 3);
    // The whole row is selected.
    QCOMPARE(m_list->selectionModel()->selectedIndexes().size(), 2);

    // The title row and the empty area below the rows report nothing.
    m_select->clear();
    QTest::mouseClick(m_list->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    // Three rows of 18 pixels end near 54, so a click at 250 lands well below the last one.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, QPoint(20, 250));
    QCOMPARE(m_select->count(), 0);
    QCOMPARE(m_list->currentDataRow(), 3);
    // Nor does any click take the highlight off the current row.
    const auto selectedRows = [this] {
        // selectedRows() returns only rows selected across all columns, so a half-highlighted row
        // would be missing from the result.
        QList<int> rows;
        for (const QModelIndex &index : m_list->selectionModel()->selectedRows())
            rows << index.row() + 1;
        return rows;
    };
    QCOMPARE(selectedRows(), QList<int>{3});
    // Ctrl+click on a selected row normally toggles it off in Qt's extended selection, so this is
    // the click most likely to lose the highlight.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      m_list->rowRect(3).center());
    QCOMPARE(selectedRows(), QList<int>{3});
}

void TestKeyValueList::keyboardMovesAreReported()
{
    for (int i = 1; i <= 3; ++i)
        m_list->appendRow(QStringLiteral("key%1").arg(i), QStringLiteral("value%1").arg(i));
    m_list->setFocus();
    QTest::keyClick(m_list, Qt::Key_Down);
    QTest::keyClick(m_list, Qt::Key_Down);
    QTest::keyClick(m_list, Qt::Key_Down); // already on the last row: no move
    QTest::keyClick(m_list, Qt::Key_Up);
    // Starting from row 1, two presses down give 2 and 3, the third reports nothing and the press
    // up gives 2. Unlike clicks, keys report only real moves.
    QCOMPARE(reportedRows(), (QList<int>{2, 3, 2}));
    // The highlight goes with the current row.
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row() + 1, 2);
}

void TestKeyValueList::lettersAndDigitsDoNotMove_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("typed");
    // Each typed text would find a later row by its first characters if the grid searched.
    QTest::newRow("digit on row 1") << 1 << QStringLiteral("0");
    QTest::newRow("letter on row 1") << 1 << QStringLiteral("A");
    QTest::newRow("lower-case letter") << 2 << QStringLiteral("a");
    QTest::newRow("a whole key") << 1 << QStringLiteral("0A:0B");
    QTest::newRow("letters from row 3") << 3 << QStringLiteral("AA");
}

void TestKeyValueList::lettersAndDigitsDoNotMove()
{
    QFETCH(int, current);
    QFETCH(QString, typed);
    m_list->appendRow(QStringLiteral("00:1A:2B:3C:4D:01"), QStringLiteral("192.168.0.1"));
    m_list->appendRow(QStringLiteral("00:1A:2B:3C:4D:02"), QStringLiteral("192.168.0.2"));
    m_list->appendRow(QStringLiteral("0A:0B:0C:0D:0E:0F"), QStringLiteral("10.0.0.3"));
    m_list->appendRow(QStringLiteral("AA:BB:CC:DD:EE:FF"), QStringLiteral("192.168.0.4"));
    m_list->moveTo(current);
    m_list->setFocus();
    m_select->clear();
    QTest::keyClicks(m_list, typed);
    QCOMPARE(m_list->currentDataRow(), current);
    QCOMPARE(m_select->count(), 0);
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row() + 1, current);
    // The arrows still move after the typing.
    QTest::keyClick(m_list, Qt::Key_Down);
    QCOMPARE(reportedRows(), QList<int>{current + 1});
}

void TestKeyValueList::emptying_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<QList<int>>("reported");
    // Emptying reports the landing row once, not each row passed on the way from 5 to 1.
    QTest::newRow("from row 5 to row 1") << 5 << QList<int>{1};
    QTest::newRow("from row 2 to row 1") << 2 << QList<int>{1};
    // The current row keeps its number although its entry disappears, so there is no move to
    // report.
    QTest::newRow("row 1 stays, nothing reported") << 1 << QList<int>{};
}

void TestKeyValueList::emptying()
{
    QFETCH(int, current);
    QFETCH(QList<int>, reported);
    for (int i = 1; i <= 6; ++i)
        m_list->appendRow(QStringLiteral("key%1").arg(i), QStringLiteral("value%1").arg(i));
    m_list->moveTo(current);
    // Drops whatever the move to the starting row reported, leaving only the effect of
    // clearRows().
    m_select->clear();
    m_list->clearRows();
    QCOMPARE(reportedRows(), reported);
    QCOMPARE(m_list->count(), 0);
    QCOMPARE(m_list->rowCount(), 1);
    QCOMPARE(m_list->currentDataRow(), 1);
    QCOMPARE(m_list->key(1), QString());
    // After emptying, the blank row is filled again just as in a new list, so the entry lands in
    // row 1 and not in row 2.
    m_list->appendRow(QStringLiteral("again"), QStringLiteral("1.2.3.4"));
    QCOMPARE(m_list->key(1), QStringLiteral("again"));
    QCOMPARE(m_list->currentDataRow(), 1);
}

void TestKeyValueList::doubleClicks()
{
    QSignalSpy dbl(m_list, &KeyValueList::dblClick);
    m_list->appendRow(QStringLiteral("key1"), QStringLiteral("value1"));
    m_list->appendRow(QStringLiteral("key2"), QStringLiteral("value2"));
    // A double click on a row reports that row first.
    QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, m_list->rowRect(2).center());
    QCOMPARE(dbl.count(), 1);
    // Tests for presence and not for an exact list, because a simulated double click also contains
    // ordinary presses that may report the row.
    QVERIFY(reportedRows().contains(2));
    QCOMPARE(m_list->currentDataRow(), 2);
    // The title row and the empty area open too, without reporting a row.
    m_select->clear();
    QTest::mouseDClick(m_list->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, QPoint(20, 250));
    // One from the row, one from the title and one from the empty area; the spy on dblClick is not
    // emptied in between.
    QCOMPARE(dbl.count(), 3);
    QCOMPARE(m_select->count(), 0);
}

} // namespace tqv

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(tqv::TestKeyValueList)
#include "tst_key_value_list.moc"
