#pragma once

#include <QAbstractButton>
#include <QStringList>

namespace vemora {

// One column of the benefits table: a cell per row, 92 px wide and 40 px a
// row; rows 1 and 3 on a filled background. The selected column (checked)
// is bold with its first cell in the accent colour and underlined.
class BenefitColumn : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 92;
    static constexpr int kRowHeight = 40;

    // `interactive` false: the label column, which takes no clicks or focus.
    explicit BenefitColumn(QStringList cells, bool interactive = true, QWidget* parent = nullptr);

    const QStringList& cells() const { return m_cells; }
    bool isInteractive() const { return m_interactive; }
    QSize sizeHint() const override { return {kWidth, kRowHeight * int(m_cells.size())}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_cells;
    bool m_interactive;
};

} // namespace vemora
