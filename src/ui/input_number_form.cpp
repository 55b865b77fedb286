#include "ui/input_number_form.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

#include "ui/message_box_look.h"
#include "ui/scale.h"
#include "ui/window_geometry.h"

namespace ui {

TInputNumberForm::TInputNumberForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("InputNumberForm"));
    setFont(DesignFont());
    setWindowTitle(QStringLiteral("Номер прибора"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // As designed, or wider where the title bar would cut the caption short.
    setFixedSize(std::max(Scaled(this, 194), WidthForCaption(*this, windowTitle())), Scaled(this, 40));

    MaskEdit1 = new QLineEdit(this);
    MaskEdit1->setObjectName(QStringLiteral("MaskEdit1"));
    // Six positions, each an optional hex digit shown in capitals (serial numbers such as
    // 00127A); "0" marks a position left unfilled. The design text is six blanks.
    MaskEdit1->setInputMask(QStringLiteral(">hhhhhh;0"));
    FormatIntoField(QStringLiteral("      "));
    MaskEdit1->installEventFilter(this);
    MaskEdit1->setGeometry(Scaled(this, 8), Scaled(this, 9), Scaled(this, 89), Scaled(this, 22));

    Button1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("&ОК"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(Scaled(this, 108), Scaled(this, 7), Scaled(this, 78), Scaled(this, 25));
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

QString TInputNumberForm::number() const {
    return MaskEdit1->displayText();
}

void TInputNumberForm::FormatIntoField(const QString& text) {
    // Optional positions are filled from the right: what the text lacks becomes leading
    // unfilled positions. A text that is no hex number of at most six digits is not taken.
    const QString digits = text.trimmed().toUpper();
    if (digits.size() > kPositions)
        return;
    for (const QChar c : digits)
        if (!c.isDigit() && (c < QLatin1Char('A') || c > QLatin1Char('F')))
            return;
    MaskEdit1->setText(QString(kPositions - digits.size(), QLatin1Char('0')) + digits);
    MaskEdit1->setCursorPosition(0);
}

void TInputNumberForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOver(this, parentWidget());
    FormActivate();
}

void TInputNumberForm::FormActivate() {
    MaskEdit1->setFocus();
}

// The dialog sees every key before its field: Enter is OK, Esc is Cancel.
bool TInputNumberForm::FormKeyPress(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept();
        return true;
    case Qt::Key_Escape:
        reject();
        return true;
    default:
        return false;
    }
}

bool TInputNumberForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == MaskEdit1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (FormKeyPress(key->key()))
            return true;
        if (key->matches(QKeySequence::Paste)) {
            // A pasted number is formatted into the field as a whole.
            FormatIntoField(QGuiApplication::clipboard()->text());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TInputNumberForm::keyPressEvent(QKeyEvent* event) {
    if (!FormKeyPress(event->key()))
        QDialog::keyPressEvent(event);
}

}  // namespace ui
