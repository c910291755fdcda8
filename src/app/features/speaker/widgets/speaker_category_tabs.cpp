/*
 * Lays the categories out as pill buttons in a grid of fixed height and reports a tap with the
 * category's id. The selection is fixed at construction, so showing another one takes a new
 * widget. Each pill fits its own label whenever it is resized.
 */
#include "features/speaker/widgets/speaker_category_tabs.h"
#include "utils/string_utils.h"

#include <QGridLayout>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vemora {

namespace {

// A pill with its name centred on one line, cut with an ellipsis when it does not fit.
class CategoryPill : public QPushButton {
public:
    explicit CategoryPill(const QString& name) : m_name(name) { setText(name); }
    const QString& name() const { return m_name; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPushButton::resizeEvent(event);
        QStyleOptionButton option;
        initStyleOption(&option);
        // initStyleOption() copies the current text, which an earlier resize may have cut, so the
        // full name is put back before measuring.
        option.text = m_name;
        const int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width() - 4;
        // A very narrow pill can make the room negative, hence the floor of 0.
        setText(fontMetrics().elidedText(m_name, Qt::ElideRight, std::max(0, room)));
    }

private:
    // The uncut name; text() may hold a shortened one.
    QString m_name;
};

} // namespace

int SpeakerCategoryTabs::gridHeight(int categoryCount)
{
    // Rounds up: 11 categories give (11 + 4) / 5 = 3 rows and 3 * 32 + 2 * 12 = 120 pixels. None
    // gives 0 rows, and the test below keeps the spacing term from going negative.
    const int rows = (categoryCount + kColumns - 1) / kColumns;
    return rows <= 0 ? 0 : rows * kRowHeight + (rows - 1) * kRowSpacing;
}

SpeakerCategoryTabs::SpeakerCategoryTabs(const QList<SpeakerCategory>& categories, const QString& selectedId,
                                         std::function<void(const QString&)> onSelect, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SpeakerCategoryTabs"));
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 12);
    m_grid = new QWidget;
    m_grid->setObjectName(QStringLiteral("categoryGrid"));
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kColumnSpacing);
    grid->setVerticalSpacing(kRowSpacing);
    for (int i = 0; i < categories.size(); ++i) {
        const SpeakerCategory& category = categories.at(i);
        auto* tab = new CategoryPill(category.name);
        tab->setObjectName(QStringLiteral("speakerCategoryTab"));
        tab->setProperty("selected", category.id == selectedId);
        tab->setFixedHeight(kRowHeight);
        // Ignoring the text's width stops a long name from widening its column.
        tab->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        tab->setAccessibleName(category.name);
        tab->setToolTip(StringUtils::plainToolTip(category.name));
        const QString id = category.id;
        connect(tab, &QPushButton::clicked, this, [onSelect, id] {
            if (onSelect)
                onSelect(id);
        });
        // Fills row by row: index 7 lands in row 1, column 2.
        grid->addWidget(tab, i / kColumns, i % kColumns);
    }
    // Columns without pills get a share too, so two categories take a fifth of the width each
    // instead of half.
    for (int c = 0; c < kColumns; ++c)
        grid->setColumnStretch(c, 1);
    m_grid->setFixedHeight(gridHeight(static_cast<int>(categories.size())));
    outer->addWidget(m_grid);
}

QList<QPushButton*> SpeakerCategoryTabs::tabs() const
{
    return m_grid->findChildren<QPushButton*>(QStringLiteral("speakerCategoryTab"));
}

} // namespace vemora
