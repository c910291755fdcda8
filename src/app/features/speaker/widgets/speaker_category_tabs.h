#pragma once

#include "features/speaker/models/speaker.h"

#include <QPushButton>
#include <QWidget>

#include <functional>

namespace vemora {

// The speaker categories as a grid of pills, five to a row; the selected one
// is filled with the primary colour.
class SpeakerCategoryTabs : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 5;
    static constexpr int kRowHeight = 32;
    static constexpr int kRowSpacing = 12;
    static constexpr int kColumnSpacing = 8;

    SpeakerCategoryTabs(const QList<SpeakerCategory>& categories, const QString& selectedId,
                        std::function<void(const QString&)> onSelect, QWidget* parent = nullptr);

    // rows x 32 + (rows - 1) x 12, rows = ceil(count / 5).
    static int gridHeight(int categoryCount);
    QWidget* grid() const { return m_grid; }
    QList<QPushButton*> tabs() const;

private:
    QWidget* m_grid = nullptr;
};

} // namespace vemora
