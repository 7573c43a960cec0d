#pragma once

#include <QAccessibleWidget>

namespace kelvo {

class PaneView;

// Qt's accessible text interface over a pane's bytes, one character per byte (Latin-1, line breaks
// as the CR and LF bytes they are). Every call reads only the range it is asked for, so screen
// readers and test tools can read any part of a pane of any size.
class PaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PaneAccessible(PaneView *view);

    // Registers the factory that gives every PaneView this interface (once per program).
    static void install();

    void *interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;
    // The text interface's text() below would hide the widget's own.
    using QAccessibleWidget::text;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int *startOffset, int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int *startOffset, int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    PaneView *view() const;
    // The unit of the given kind around `offset`, as [start, end).
    std::pair<int, int> unitAt(int offset, QAccessible::TextBoundaryType type) const;
};

} // namespace kelvo
