#pragma once

#include <QLabel>

namespace vemora {

// A one-line label that cuts its text with an ellipsis at its width; the
// whole text is its tool tip and what text() answers.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    // What is drawn at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vemora
