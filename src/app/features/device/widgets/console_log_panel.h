#pragma once

#include <QWidget>

class QLabel;
class QListWidget;

namespace vemora {

class ConsoleLog;

// The dark log panel of a diagnostic console: "实时日志" with the line count,
// then the lines, newest on top, each in the colour of its text.
class ConsoleLogPanel : public QWidget {
    Q_OBJECT
public:
    explicit ConsoleLogPanel(ConsoleLog* log, QWidget* parent = nullptr);

    QString headerCount() const;
    QListWidget* list() const { return m_list; }

private:
    void reload();

    ConsoleLog* m_log;
    QLabel* m_count = nullptr;
    QListWidget* m_list = nullptr;
};

} // namespace vemora
