/*
 * Builds the common parts of the account pages: a frame with an app bar, a scrolling list of rows
 * and a clickable setting card. A page puts its content into the layout that
 * buildAccountPageFrame() returns. RecordList takes a complete set of rows each time and replaces
 * the old one. SettingCard is a push button that shows labels laid out inside it, so
 * passClicksToButton() has to run after those labels exist.
 */
#include "features/profile/widgets/account_widgets.h"
#include "shared/widgets/accessible_button.h"

#include "shared/core/router/app_router.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/paginator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vemora {

QVBoxLayout* buildAccountPageFrame(QWidget* page, AppRouter& router, const QString& title)
{
    // A child widget paints no background by default, so whatever lies beneath the page would show
    // through.
    page->setAutoFillBackground(true);
    // The back callback may run when the router or the page is already gone; the guarded pointers
    // are null then and nothing happens.
    QPointer<AppRouter> routerGuard(&router);
    QPointer<QWidget> pageGuard(page);
    QVBoxLayout* layout = addAppBarColumn(page, title, [routerGuard, pageGuard] {
        if (routerGuard && pageGuard)
            routerGuard->remove(pageGuard);
    });
    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    layout->addLayout(body, 1);
    return body;
}

void passClicksToButton(QPushButton* button)
{
    // Reaches nested children too, but only those present now; a widget added later could take the
    // clicks itself.
    for (QWidget* child : button->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A button sizes itself by its own text: make room for the laid-out content.
    if (QLayout* layout = button->layout()) {
        // The minimum only grows: a card with a minimum height of 52 keeps it when the layout
        // needs 44 and gets 60 when it needs 60.
        const QSize needed = layout->sizeHint();
        button->setMinimumSize(qMax(button->minimumWidth(), needed.width()),
                               qMax(button->minimumHeight(), needed.height()));
    }
}

RecordList::RecordList(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("recordList"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("recordListContent"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 12, 16, 12);
    m_column->setSpacing(12);
    // Takes up the spare height, so a few rows stay together at the top.
    m_column->addStretch();
    setWidget(content);
    applyAppScrollBehavior(this);
}

void RecordList::setRows(const QList<QWidget*>& rows)
{
    // Read first, because removing the rows shrinks the scroll range and would pull the value down
    // with it.
    const int position = verticalScrollBar()->value();
    // The layout item is deleted at once, the row only later, since the row's own signal may have
    // led here. Pass new widgets: a row already in the list is deleted even if `rows` holds it
    // again.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (QWidget* row : rows) {
        m_column->addWidget(row);
        // The layout skips hidden widgets, so a row must be shown before adjustSize() can count
        // its height.
        row->show();
    }
    m_column->addStretch();
    // Resizes the content now, so the scroll range is up to date when the position is restored. A
    // position of 500 in a list that now ends at 300 becomes 300.
    widget()->adjustSize();
    verticalScrollBar()->setValue(position);
}

SettingCard::SettingCard(const QString& title, const QString& value, QWidget* parent) : QPushButton(parent)
{
    AccessibleButton::readAsOne(this); // its title, its value as the description
    setProperty("buttonStyle", QStringLiteral("card"));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(52);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    auto* titleLabel = new QLabel(title);
    // Without this, QLabel would guess the format and could render a text with tags as markup.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setObjectName(QStringLiteral("settingTitle"));
    row->addWidget(titleLabel);
    row->addStretch();
    m_value = new QLabel;
    m_value->setTextFormat(Qt::PlainText);
    m_value->setObjectName(QStringLiteral("settingValue"));
    m_value->setProperty("textRole", QStringLiteral("subdued"));
    row->addWidget(m_value);
    // Comes before passClicksToButton(), so that the measured size includes the value.
    setValue(value);
    passClicksToButton(this);
}

void SettingCard::setValue(const QString& value)
{
    // The arrow belongs to the label only: "3.2M" shows as "3.2M >" and an empty value as ">",
    // while the accessible description gets the bare value. valueText() returns the text with the
    // arrow.
    m_value->setText(value.isEmpty() ? QStringLiteral(">") : value + QStringLiteral(" >"));
    setAccessibleDescription(value);
}

QString SettingCard::valueText() const { return m_value->text(); }

} // namespace vemora
