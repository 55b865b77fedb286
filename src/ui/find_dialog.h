#pragma once
// The grid's find dialog "Поиск": a pattern, where to look, how to match, which way to go.
// "Найти далее" makes the next matching row the grid's current row.

#include <QDialog>
#include <QString>

#include <vector>

class QCheckBox;
class QComboBox;

namespace ui {

class MessageBoxes;
class RecordGridModel;
class ResultsGrid;

struct FindOptions {
    enum class Match { AnyPart, WholeField, FieldStart };
    enum class Direction { Up, Down, All };

    QString pattern;
    std::vector<int> columns;   // model columns to look in
    Match match = Match::AnyPart;
    Direction direction = Direction::All;
    bool caseSensitive = false;
    bool useFormat = true;      // compare with the text as shown, not the stored text
};

// The next row after `currentRow` (before it, going up) whose cell in one of the columns
// matches; "All" goes on from the top after the last row. -1 when none matches.
int FindNextRow(const RecordGridModel& model, int currentRow, const FindOptions& options);

class FindDialog : public QDialog {
    Q_OBJECT
public:
    FindDialog(ResultsGrid& grid, MessageBoxes& messages, QWidget* parent = nullptr);

    // Fills "Поиск в:" with the visible columns' titles and chooses the grid's current
    // column; the pattern starts empty.
    void prepare();

    FindOptions options() const;
    // "Найти далее": moves the grid's current row to the next match; false when none.
    bool findNext();

    QComboBox* patternBox() const { return pattern_; }
    QComboBox* columnBox() const { return column_; }
    QComboBox* matchBox() const { return match_; }
    QComboBox* directionBox() const { return direction_; }
    QCheckBox* caseBox() const { return case_; }
    QCheckBox* formatBox() const { return format_; }

private:
    ResultsGrid& grid_;
    MessageBoxes& messages_;
    QComboBox* pattern_;
    QComboBox* column_;
    QComboBox* match_;
    QComboBox* direction_;
    QCheckBox* case_;
    QCheckBox* format_;
};

}  // namespace ui
