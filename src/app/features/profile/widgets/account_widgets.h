#pragma once

#include <QPushButton>
#include <QScrollArea>
#include <QString>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace vemora {

class AppRouter;

// A page of the account screens: the title bar with a back arrow that closes
// the page, and a body layout below it.
QVBoxLayout* buildAccountPageFrame(QWidget* page, AppRouter& router, const QString& title);

// A row with a title at the left and, at the right, its value followed by
// " >", or ">" alone without a value; the whole row is one button.
class SettingCard : public QPushButton {
    Q_OBJECT
public:
    SettingCard(const QString& title, const QString& value, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString valueText() const;

private:
    QLabel* m_value = nullptr;
};

// A scrolling column of rows (cards) for the paged lists; setRows replaces
// the rows and keeps the scroll position.
class RecordList : public QScrollArea {
    Q_OBJECT
public:
    explicit RecordList(QWidget* parent = nullptr);
    void setRows(const QList<QWidget*>& rows);
    QVBoxLayout* column() const { return m_column; }

private:
    QVBoxLayout* m_column = nullptr;
};

// Lets clicks on a button's child widgets reach the button itself.
void passClicksToButton(QPushButton* button);

} // namespace vemora
