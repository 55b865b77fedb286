/*
 * Rewrites aligned label-and-number text as an HTML table and makes a message box wide enough for
 * its caption. The box's text is first offered to the table maker, whose empty result means plain
 * text; the width is then forced through the box's own layout.
 */
#include "ui/message_box_look.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QStringList>
#include <QStyle>

namespace ui {

QString LinesAsTable(const QString& text) {
    // Group 1 is the label up to its first colon, group 2 the digits, group 3 the optional remark
    // in brackets.
    static const QRegularExpression line(QStringLiteral(R"(^([^:]+:)\s+(\d+)(\s+\([^)]*\))?$)"));
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    QString closing;
    // For "A: 1", "B: 2", "", "Save?" the last line becomes the closing text and two rows remain.
    if (lines.size() >= 2 && lines[lines.size() - 2].isEmpty() && !lines.back().trimmed().isEmpty()) {
        closing = lines.back().trimmed();
        lines.resize(lines.size() - 2);
    }
    if (lines.size() < 2)
        return {};
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\">");
    for (const QString& l : lines) {
        const QRegularExpressionMatch m = line.match(l);
        // One line that does not fit drops the whole table.
        if (!m.hasMatch())
            return {};
        html += QStringLiteral("<tr><td>%1</td><td align=\"right\">&nbsp;&nbsp;%2</td><td>%3</td></tr>")
                    .arg(m.captured(1).toHtmlEscaped(), m.captured(2),
                         m.captured(3).isEmpty() ? QString() : QStringLiteral("&nbsp;") + m.captured(3).trimmed().toHtmlEscaped());
    }
    html += QStringLiteral("</table>");
    if (!closing.isEmpty())
        html += QStringLiteral("<p>%1</p>").arg(closing.toHtmlEscaped());
    return html;
}

int WidthForCaption(const QWidget& window, const QString& caption) {
    // The title bar also holds the window's icon and its buttons; its font is often bold.
    QFont titleFont = window.font();
    titleFont.setBold(true);
    const int titleBar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    // A caption 200 pixels wide with a 30 pixel title bar gives 240 + 150 = 390.
    return QFontMetrics(titleFont).horizontalAdvance(caption) * 6 / 5 + 5 * titleBar;
}

void SetMessageBoxText(QMessageBox& box, const QString& caption, const QString& text) {
    box.setWindowTitle(caption);
    const QString table = LinesAsTable(text);
    if (table.isEmpty()) {
        // Plain format keeps markup characters in ordinary text from being interpreted.
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
    } else {
        box.setTextFormat(Qt::RichText);
        box.setText(table);
    }
    const int wanted = WidthForCaption(box, caption);
    // The layout decides the box's size, so a spacer of no height across a new bottom row sets the
    // minimum width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

}  // namespace ui
