#pragma once

#include "features/device/models/console_log.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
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

} // namespace vemora::test
