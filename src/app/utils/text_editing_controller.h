#pragma once

#include "utils/text_editing_value.h"

#include <QObject>

namespace vemora {

// Holds the value of one text field, shared by the field and by the views
// that edit it from outside (the pause bar, the correction page). The field
// shows every value set here; setting an equal value notifies nobody.
class TextEditingController : public QObject
{
    Q_OBJECT
public:
    explicit TextEditingController(QObject* parent = nullptr) : QObject(parent) {}

    const TextEditingValue& value() const { return m_value; }
    void setValue(const TextEditingValue& value)
    {
        if (value == m_value)
            return;
        m_value = value;
        emit valueChanged();
    }

    const QString& text() const { return m_value.text; }
    // Replaces the text and puts the cursor at its end.
    void setText(const QString& text) { setValue(TextEditingValue::collapsed(text, int(text.size()))); }

signals:
    void valueChanged();

private:
    TextEditingValue m_value;
};

} // namespace vemora
