#pragma once

#include <QWidget>

class QLineEdit;

namespace vemora {

// The number field of the sign-in pages: the fixed "+86  |" prefix and up to
// eleven digits in large text.
class PhoneNumberField : public QWidget {
    Q_OBJECT
public:
    explicit PhoneNumberField(QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return m_edit; }
    // The typed number, trimmed.
    QString number() const;

private:
    QLineEdit* m_edit = nullptr;
};

} // namespace vemora
