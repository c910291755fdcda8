#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

namespace vemora {

// A card of the device pages: the model picture, a name with a second line
// below it, and an optional view at the end.
class DeviceRow : public QWidget {
    Q_OBJECT
public:
    DeviceRow(const QPixmap& icon, const QString& title, const QString& subtitle, QWidget* trailing = nullptr,
              QWidget* parent = nullptr);
    QString title() const;

private:
    QLabel* m_title = nullptr;
};

// A found device on the send page: tapping selects it; a round mark at its end
// shows whether it is selected (a thick ring in the primary colour) or not.
class SelectableDeviceCard : public QAbstractButton {
    Q_OBJECT
public:
    SelectableDeviceCard(const QPixmap& icon, const QString& title, const QString& subtitle, bool selected,
                         QWidget* parent = nullptr);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_selected = false;
};

} // namespace vemora
