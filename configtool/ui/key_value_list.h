#pragma once

#include <QTableWidget>

namespace tqv {

// A two-column key/value grid in the manner of a classic value-list editor. Rows are
// numbered from 1 (the title row is row 0). An empty list still shows one blank row, which
// is then current. selectCell reports every row the grid is about to make current: left
// clicks (also on the current row), keyboard moves and the grid's own moves; never the title
// row. Other mouse buttons leave the current row alone, and so do letters and digits.
class KeyValueList : public QTableWidget {
    Q_OBJECT

public:
    explicit KeyValueList(QWidget *parent = nullptr);

    void setTitleCaptions(const QString &key, const QString &value);

    // Number of data rows (0 while only the blank row shows).
    int count() const { return m_count; }
    QString key(int row) const;
    QString value(int row) const;

    // Appends at the end; the current row stays where it is and nothing is reported.
    void appendRow(const QString &key, const QString &value);
    // Back to the single blank row, which becomes current. The move is reported only when
    // the current row was a later one.
    void clearRows();

    // The current data row, 1-based.
    int currentDataRow() const { return currentRow() + 1; }
    // Makes a row current as a keyboard move would (reported).
    void moveTo(int row);

    // Geometry of a data row's cell, for clicking in tests and screenshots.
    QRect rowRect(int row, int column = 0) const;

    // No type-ahead: a letter or digit never makes another row current.
    void keyboardSearch(const QString &search) override;

signals:
    void selectCell(int column, int row);
    void dblClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setBlankRow();

    int m_count = 0;
    bool m_quiet = false;
};

} // namespace tqv
