#pragma once

#include <QObject>
#include <QString>

namespace vemora {

// The three values a transfer's progress dialog shows; the flow that owns them
// writes them, the dialog follows.
class TransferProgressValues : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int percent() const { return m_percent; }
    QString fileName() const { return m_fileName; }
    QString status() const { return m_status; }
    void setPercent(int percent);
    void setFileName(const QString& name);
    void setStatus(const QString& status);

signals:
    void changed();

private:
    int m_percent = 0;
    QString m_fileName;
    QString m_status;
};

} // namespace vemora
