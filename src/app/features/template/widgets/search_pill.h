#pragma once

#include "shared/widgets/paint_cache.h"

#include <QAbstractButton>

namespace vemora {

// A rounded box holding the search icon and the hint "搜索模板"; a tap opens
// the template search. `overPicture` draws it translucent with white content
// (over a banner); otherwise it is a light box on the app bar.
class SearchPill : public QAbstractButton {
    Q_OBJECT
public:
    explicit SearchPill(bool overPicture = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_overPicture;
    PaintCache m_cache;
};

} // namespace vemora
