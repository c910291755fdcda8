#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;
class QToolButton;

namespace vemora {

// The back arrow of a brand-coloured bar ("‹", named "返回" for whoever does
// not see it), 40 px wide, with a white keyboard-focus ring.
QToolButton* makeBackButton();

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

// Lays `page` out as a column without margins or spacing, the title bar (with
// `onBack` as above) on top; returns the column for the page's body.
QVBoxLayout* addAppBarColumn(QWidget* page, const QString& title, std::function<void()> onBack = {});

} // namespace vemora
