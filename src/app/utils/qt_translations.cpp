#include "utils/qt_translations.h"

#include "utils/logger.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vemora {

bool installQtTranslations()
{
    static QTranslator* installed = nullptr;
    if (installed)
        return true;
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    // The application is written for mainland users: its own texts are
    // simplified Chinese whatever the desktop's language, and so are Qt's.
    auto* translator = new QTranslator(app);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China),
                          QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        log.w(QStringLiteral("[Main] Qt's Chinese translations are not installed; Qt's dialogs stay in English"));
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace vemora
