#pragma once

#include <QWidget>

class QStackedLayout;

namespace vemora {

class Container;

// The root view inside the host's window: holds the page area.
class Vemora : public QWidget {
    Q_OBJECT
public:
    explicit Vemora(Container& container, QWidget* parent = nullptr);

    Container& container() const { return m_container; }

    // Shows `page` as the whole content (the view takes ownership).
    void setContent(QWidget* page);
    QWidget* content() const { return m_content; }

private:
    Container& m_container;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_content = nullptr;
};

} // namespace vemora
