/*
 * Mirrors a console log into a list widget under a header with the line count. On each change the
 * list is emptied and filled again from the log, so the panel holds no state of its own that could
 * drift from it. The log classifies a line by its text, and this code only maps that tone to a
 * colour.
 */
#include "features/device/widgets/console_log_panel.h"

#include "features/device/models/console_log.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace vemora {

namespace {

// The panel is dark in both themes, so its line colours are fixed.
QColor colourOf(ConsoleLogTone tone)
{
    // Teal leaves the switch for the final return, which also covers a value outside the enum.
    switch (tone) {
    case ConsoleLogTone::red:
        return QColor(0xEF, 0x53, 0x50);
    case ConsoleLogTone::green:
        return QColor(0x66, 0xBB, 0x6A);
    case ConsoleLogTone::yellow:
        return QColor(0xFF, 0xCA, 0x28);
    case ConsoleLogTone::teal:
        break;
    }
    return QColor(0x4D, 0xB6, 0xAC);
}

} // namespace

// The log is used at once, so it must not be null, and it is not owned: it has to outlive the
// panel's use of it.
ConsoleLogPanel::ConsoleLogPanel(ConsoleLog* log, QWidget* parent) : QWidget(parent), m_log(log)
{
    setObjectName(QStringLiteral("consoleLogPanel"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(180);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("consoleLogHeader"));
    header->setAttribute(Qt::WA_StyledBackground, true);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 6, 12, 6);
    auto* icon = new QLabel(QStringLiteral(">_"));
    // Icon and title share one object name, so a style rule for that name reaches both, while a
    // lookup by name finds just one of them.
    icon->setObjectName(QStringLiteral("consoleLogTitle"));
    auto* title = new QLabel(QStringLiteral("实时日志"));
    title->setObjectName(QStringLiteral("consoleLogTitle"));
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("consoleLogCount"));
    headerRow->addWidget(icon);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    headerRow->addWidget(m_count);
    layout->addWidget(header);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("consoleLogList"));
    m_list->setAccessibleName(QStringLiteral("实时日志"));
    // Long lines fold instead of scrolling sideways, so rows differ in height; hence the
    // non-uniform sizes below, and Adjust to lay them out again on a resize.
    m_list->setWordWrap(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_list, 1);

    connect(m_log, &ConsoleLog::changed, this, &ConsoleLogPanel::reload);
    // The signal reports later changes only; this call shows the lines already in the log.
    reload();
}

QString ConsoleLogPanel::headerCount() const
{
    return m_count->text();
}

void ConsoleLogPanel::reload()
{
    m_count->setText(QString::number(m_log->count()) + QStringLiteral(" 条"));
    m_list->clear();
    for (const QString& line : m_log->lines()) {
        // Passing the list as parent appends the item and makes the list its owner, so rows keep
        // the order of lines().
        auto* item = new QListWidgetItem(line, m_list);
        item->setForeground(colourOf(ConsoleLog::toneOf(line, m_log->crossIsRed())));
    }
}

} // namespace vemora
