/*
 * Builds one row holding a fixed country prefix and a line edit that takes up to eleven digits.
 * The prefix is a separate label, so number() returns the typed digits without it.
 */
#include "features/auth/widgets/phone_number_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace vemora {

PhoneNumberField::PhoneNumberField(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("phoneNumberField"));
    // A plain QWidget subclass paints no style sheet background of its own unless this attribute
    // is set.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    QFont font = this->font();
    font.setPixelSize(20);
    auto* prefix = new QLabel(QStringLiteral("+86  |"));
    prefix->setObjectName(QStringLiteral("phonePrefix"));
    prefix->setFont(font);
    m_edit = new QLineEdit;
    m_edit->setObjectName(QStringLiteral("phoneField"));
    m_edit->setFont(font);
    m_edit->setMaxLength(11);
    // The pattern admits the empty text, so the field can be cleared. The edit is the validator's
    // parent and deletes it.
    m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,11}")), m_edit));
    m_edit->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_edit->setFrame(false);
    // The field is what assistive technology finds, named and described by the prefix.
    m_edit->setAccessibleName(QStringLiteral("手机号"));
    m_edit->setAccessibleDescription(QStringLiteral("+86"));
    prefix->setBuddy(m_edit);
    prefix->setAccessibleName(QStringLiteral("+86"));
    setFocusProxy(m_edit);
    layout->addWidget(prefix);
    layout->addWidget(m_edit, 1);
}

// The validator filters user input but not setText(), hence the trim. The length is unchecked: the
// result may be empty or shorter than eleven digits.
QString PhoneNumberField::number() const { return m_edit->text().trimmed(); }

} // namespace vemora
