#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace vemora {

// The title bar of a page: brand red, white content, centred title; with an
// optional back arrow.
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString& title, std::function<void()> onBack = {}, QWidget* parent = nullptr);
    QString title() const;

private:
    QLabel* m_title = nullptr;
};

} // namespace vemora
