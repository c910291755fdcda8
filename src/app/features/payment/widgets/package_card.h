#pragma once

#include "features/payment/models/dubbing_package_config.h"

#include <QAbstractButton>

namespace vemora {

// One package of the price grid: the store price, the price of one use and
// the number of uses along the bottom, a tag pill over the top edge. A
// checkable button (checked = selected); painted from the current theme.
class PackageCard : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kTagOverhang = 13; // the pill sticks out this far above the card

    explicit PackageCard(DubbingPackageConfig package, QWidget* parent = nullptr);

    const DubbingPackageConfig& package() const { return m_package; }
    // The card itself, below the pill's overhang.
    QRect cardRect() const;

    QSize sizeHint() const override { return {150, 150 + kTagOverhang}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width + kTagOverhang; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return cardRect().contains(pos); }

private:
    DubbingPackageConfig m_package;
};

} // namespace vemora
