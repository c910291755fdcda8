#pragma once

#include <QScrollArea>

namespace vemora {

class Container;

// Six placeholder template cards drawn as grey skeletons, separated by thin
// dividers; the user cannot scroll it.
class TemplateSkeletonList : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kRowCount = 6;
    explicit TemplateSkeletonList(Container& container, QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace vemora
