#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <optional>

namespace kelvo {

// One value of an enum with every name it goes by; a column a table has no use for stays empty.
template <typename T> struct Name {
    T value;
    // The word a command line takes and reports, JSON included.
    const char *word;
    // The item text of the window's box, taken on a command line as well; nullptr: none.
    const char *windowText = nullptr;
    // Its letter in a short form such as "8N1"; 0: none of its own.
    char letter = 0;
    // What the value counts on the line (data bits, stop bits); 0: nothing.
    double count = 0;
    // Offered on a command line; a value only taken to be refused in the terminal's own words is
    // not.
    bool listed = true;
};

// The names of every value of an enum, one row per value. Rows stand in the order a window's box
// lists them when there is one (a row's index is then its item's index), else in value order.
template <typename T, std::size_t N> class NameTable {
public:
    using Row = Name<T>;

    constexpr explicit NameTable(const std::array<Row, N> &rows) : m_rows(rows) {}

    // The row of a value; every value has one.
    constexpr const Row &of(T value) const
    {
        for (const Row &row : m_rows) {
            if (row.value == value)
                return row;
        }
        return m_rows.front(); // never reached for a table that lists every value
    }
    QString word(T value) const { return QString::fromLatin1(of(value).word); }

    // The value a command line means: its word, or the window's text, in any case.
    std::optional<T> fromWord(const QString &text) const
    {
        for (const Row &row : m_rows) {
            if (text.compare(QLatin1String(row.word), Qt::CaseInsensitive) == 0 ||
                (row.windowText &&
                 text.compare(QLatin1String(row.windowText), Qt::CaseInsensitive) == 0))
                return row.value;
        }
        return std::nullopt;
    }

    // The words a command line offers, in value order (a window may sort its box otherwise).
    QStringList words() const
    {
        std::array<Row, N> rows = m_rows;
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row &a, const Row &b) { return int(a.value) < int(b.value); });
        QStringList list;
        for (const Row &row : rows) {
            if (row.listed)
                list << QString::fromLatin1(row.word);
        }
        return list;
    }

    // The window's item texts, in the table's order.
    QStringList windowTexts() const
    {
        QStringList items;
        for (const Row &row : m_rows)
            items << QString::fromLatin1(row.windowText);
        return items;
    }

    constexpr std::size_t size() const { return N; }
    constexpr const Row &at(std::size_t index) const { return m_rows.at(index); }
    constexpr auto begin() const { return m_rows.begin(); }
    constexpr auto end() const { return m_rows.end(); }

private:
    std::array<Row, N> m_rows;
};

} // namespace kelvo
