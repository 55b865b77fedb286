/*
 * Turns one short date pattern into either a written date or a Qt display format. Both functions
 * hand a callback to WalkPattern, which cuts the pattern into runs of y, m or d and single other
 * characters; the callback appends its own rendering to a local string. The two therefore
 * recognise the same tokens and differ only in what they write for each.
 */
#include "ui/date_format.h"

namespace ui {

namespace {

// Walks the pattern once; `sink` gets each token ("yyyy", "mm", ...) or a literal character.
template <class Sink>
void WalkPattern(const std::string& pattern, Sink sink) {
    const QString p = QString::fromStdString(pattern);
    for (int i = 0; i < p.size();) {
        const QChar c = p[i].toLower();
        if (c == u'y' || c == u'm' || c == u'd') {
            // A run of one letter, in either case, is one token: "dd/mm/yyyy" arrives as dd, /,
            // mm, /, yyyy.
            int n = 1;
            while (i + n < p.size() && p[i + n].toLower() == c)
                ++n;
            // Built from the lowercased letter, so the callbacks need to compare with lowercase
            // only.
            sink(QString(n, c), true);
            i += n;
        } else {
            sink(QString(p[i]), false);
            ++i;
        }
    }
}

}  // namespace

// With '.' as the separator, 5 March 2024 gives "05.03.2024" for "dd/mm/yyyy" and "5.3.24" for
// "d/m/yy".
QString FormatShortDate(const QDate& date, const common::FormatSettings& format) {
    QString out;
    WalkPattern(format.shortDateFormat, [&](const QString& token, bool isToken) {
        if (!isToken) {
            out += token == QStringLiteral("/") ? QString(QChar::fromLatin1(format.dateSeparator)) : token;
            return;
        }
        const QChar kind = token[0];
        if (kind == u'y')
            out += token.size() <= 2 ? QStringLiteral("%1").arg(date.year() % 100, 2, 10, QLatin1Char('0'))
                                     : QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
        else if (kind == u'm')
            out += token.size() == 1 ? QString::number(date.month())
                                     : QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0'));
        else
            out += token.size() == 1 ? QString::number(date.day())
                                     : QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
    });
    return out;
}

QString QtShortDateFormat(const common::FormatSettings& format) {
    QString out;
    WalkPattern(format.shortDateFormat, [&](const QString& token, bool isToken) {
        if (!isToken) {
            const QString literal =
                token == QStringLiteral("/") ? QString(QChar::fromLatin1(format.dateSeparator)) : token;
            // Letters are quoted so that Qt does not read them as fields.
            out += literal[0].isLetter() ? QStringLiteral("'") + literal + QStringLiteral("'") : literal;
            return;
        }
        const QChar kind = token[0];
        // The thresholds match FormatShortDate, so both show a token in the same width. The month
        // must be an uppercase M: Qt reads a lowercase m as minutes.
        if (kind == u'y')
            out += token.size() <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
        else if (kind == u'm')
            out += token.size() == 1 ? QStringLiteral("M") : QStringLiteral("MM");
        else
            out += token.size() == 1 ? QStringLiteral("d") : QStringLiteral("dd");
    });
    return out;
}

}  // namespace ui
