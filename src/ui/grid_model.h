#pragma once
// The results grid's model: the twenty columns over the rows of the record query. Nothing is
// copied or formatted ahead: each cell's text and colour are made when the view asks for them,
// so a million rows cost no more than the rows on screen.

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <string>

#include "common/format_settings.h"
#include "records/adjustment.h"

namespace records { class RecordQuery; }

namespace ui {

struct GridColumn {
    const char* field;
    const char* title;
    int width;           // pixels at 96 dpi
    bool shownAtStart;
};

inline constexpr int kGridColumnCount = 20;
inline constexpr int kFirstFreeFieldColumn = 10;  // Field1; Field10 is the last column
inline constexpr int kResultColumn = 4;           // AlcoholContent, shown by the result rule

// The designed columns, in their initial order.
const std::array<GridColumn, kGridColumnCount>& GridColumns();

// The longest texts that the column usually shows (its title aside): the grid makes each
// column at least wide enough for them in its bold cell font. Empty for the free fields.
QStringList UsualLongestTexts(int column);

// Days since 1899-12-30 (the fraction is the time of day) as "dd.mm.yyyy" or
// "dd.mm.yyyy hh:nn:ss".
QString FormatDays(double days, bool withTime);

// Row colours of the result rule.
QColor NoResultColour();        // blue
QColor NothingFoundColour();    // green
QColor FoundColour();           // red
QColor ResultColour(double resultValue);
// The background of an adjustment cell whose test was made after the adjustment ran out.
QColor OverdueAdjustmentColour();

class RecordGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordGridModel(const common::FormatSettings& format, QObject* parent = nullptr);

    // The query whose rows are shown; it must outlive the model or be detached with nullptr.
    void setQuery(const records::RecordQuery* query);

    // Bracket a close and re-open of the query: the view holds no row between the two calls.
    void beginReload();
    void endReload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setTitle(int column, const QString& title);
    QString title(int column) const;

    // The cell as the grid shows it (result rule, calibration rule, date-time format).
    QString cellText(int row, int column) const;
    // The field's plain text, before the display rules.
    QString plainText(int row, int column) const;
    std::string resultText(int row) const;  // the stored AlcoholContent text
    QColor rowColour(int row) const;

    // Whether each test was made while its tester's adjustment held (interval and lead of
    // section Adjustment); an overdue test's adjustment cell has a colour of its own and every
    // adjustment cell that runs out within the lead says why in its tooltip.
    void setAdjustmentRule(const records::AdjustmentRule& rule);
    const records::AdjustmentRule& adjustmentRule() const { return adjustment_; }
    records::AdjustmentCheck adjustmentCheck(int row) const;
    // The shown tests made after their tester's adjustment ran out.
    std::size_t overdueCount() const;

private:
    void mapColumns();

    const common::FormatSettings& format_;
    const records::RecordQuery* query_ = nullptr;
    bool reloading_ = false;
    std::array<int, kGridColumnCount> fieldIndex_{};
    int resultIndex_ = -1;
    records::AdjustmentRule adjustment_;
    std::array<QString, kGridColumnCount> titles_;
    QFont boldFont_;
};

}  // namespace ui
