#pragma once

#include "shared/features/share/models/shareable_dubbing.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace vemora {

class Container;

// Saving a dubbing's audio to a file the user chooses, and the
// customer-service chat link.
class ShareDialog {
public:
    // Downloads into the cache (unless it is there), then asks with the save
    // dialog where to store it. True when it was saved; reports by toasts.
    static QCoro::Task<bool> show(QWidget* context, Container& container, ShareableDubbing dubbing);
    // Opens the link outside the application; the opener's answer, once it
    // knows. Only https (and the schemes the build lists) are opened.
    static QCoro::Task<bool> openCustomerServiceChat(Container& container, QString link);
};

} // namespace vemora
