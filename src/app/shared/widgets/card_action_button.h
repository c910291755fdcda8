#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QStaticText>

namespace vemora {

// The action button of a list card: a 22 px icon `iconTop` pixels from the
// top over an 11 px label, a rounded frame while it has the focus.
class CardActionButton : public QAbstractButton {
    Q_OBJECT
public:
    CardActionButton(const QString& label, QString icon, QSize size, int iconTop, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_icon;
    int m_iconTop;
    QStaticText m_label;
    QFont m_labelFont;
};

} // namespace vemora
