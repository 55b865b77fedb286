#pragma once
// TInputNumberForm "Номер прибора": type an instrument's serial number instead of scrolling
// the device list. Created once; the field keeps the last number typed.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace ui {

class TInputNumberForm : public QDialog {
    Q_OBJECT
public:
    explicit TInputNumberForm(QWidget* parent = nullptr);

    // All six positions as shown, unfilled ones as "0".
    QString number() const;
    // Puts a text into the field as the mask formats it: right-aligned, leading positions
    // unfilled ("12a" shows as 00012A).
    void FormatIntoField(const QString& text);

    static constexpr int kPositions = 6;

    QLineEdit* MaskEdit1;
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormActivate();
    bool FormKeyPress(int key);
};

}  // namespace ui
