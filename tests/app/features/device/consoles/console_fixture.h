#pragma once

#include "features/device/models/console_log.h"
#include "features/device/widgets/pull_refresh_list.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace vemora::test {

// The log's lines without their time stamps, oldest first.
inline QStringList messages(const ConsoleLog& log)
{
    QStringList out;
    for (const QString& line : log.lines())
        out.prepend(line.mid(11));
    return out;
}

// Every message a console log received, oldest first (the log itself keeps 100).
class LogHistory : public QObject {
public:
    explicit LogHistory(ConsoleLog* log)
    {
        QObject::connect(log, &ConsoleLog::lineAdded, this, [this](const QString& m) { all.append(m); });
    }
    QStringList all;
};

inline bool hasLine(const QStringList& log, const QString& text)
{
    return log.contains(text);
}

inline int countContaining(const QStringList& log, const QString& text)
{
    int n = 0;
    for (const QString& line : log)
        n += line.contains(text) ? 1 : 0;
    return n;
}

inline bool waitLine(const QStringList& log, const QString& text, int timeoutMs = 8000)
{
    return QTest::qWaitFor([&] { return hasLine(log, text); }, timeoutMs);
}

inline bool waitContaining(const QStringList& log, const QString& text, int timeoutMs = 8000)
{
    return QTest::qWaitFor([&] { return countContaining(log, text) > 0; }, timeoutMs);
}

// Index of the first (oldest) message equal to `text`, or -1.
inline int indexOf(const QStringList& log, const QString& text)
{
    return int(log.indexOf(text));
}

template<typename T = QWidget>
T* find(QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

inline void clickOn(QWidget* root, const QString& name)
{
    auto* button = root->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    QCoreApplication::processEvents(); // lays a freshly built card out
    QTest::mouseClick(button, Qt::LeftButton);
}

inline QString labelText(QWidget* root, const QString& name)
{
    auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

// A console's file list with its pull gestures, as a person drags it.
class FileListHand {
public:
    explicit FileListHand(QWidget* root) : m_root(root) {}

    PullRefreshList* list() const { return m_root->findChild<PullRefreshList*>(QStringLiteral("filePullList")); }
    // The header's text; empty while it is hidden.
    QString header() const
    {
        auto* label = list() ? list()->findChild<QLabel*>(QStringLiteral("pullHeader")) : nullptr;
        return label && !label->isHidden() ? label->text() : QString();
    }
    // The footer's text; empty while it is hidden.
    QString footer() const
    {
        auto* button = list() ? list()->findChild<QPushButton*>(QStringLiteral("loadMoreFooter")) : nullptr;
        return button && !button->isHidden() ? button->text() : QString();
    }
    // Presses on the list and drags it by `dy` pixels (down > 0) without letting go.
    void drag(int dy)
    {
        QWidget* viewport = list()->area()->viewport();
        m_held = viewport;
        const QPoint from(20, dy > 0 ? 10 : viewport->height() - 10);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, from + QPoint(0, dy), Qt::NoButton, Qt::LeftButton);
        m_at = from + QPoint(0, dy);
    }
    void letGo() { send(QEvent::MouseButtonRelease, m_at, Qt::LeftButton, Qt::NoButton); }
    void scrollToEnd() const
    {
        QScrollBar* bar = list()->area()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

private:
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        if (!m_held)
            return;
        QMouseEvent event(type, QPointF(at), m_held->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(m_held, &event);
    }

    QWidget* m_root;
    QPointer<QWidget> m_held;
    QPoint m_at;
};

} // namespace vemora::test
