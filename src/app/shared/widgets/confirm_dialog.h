#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace vemora {

// A confirmation in a blur dialog: true from the confirm button, false from
// the secondary one, nothing from the close icon.
class ConfirmDialog {
public:
    static QCoro::Task<std::optional<bool>> show(QWidget* anchor, const QString& message, const QString& confirmText,
                                                 const QString& title = QStringLiteral("提示"),
                                                 const std::optional<QString>& secondaryText = std::nullopt);
};

} // namespace vemora
