/*
 * Hands out the file dialogs registered by the host or, when there are none, an object whose calls
 * fail.
 */
#include "shared/services/file_selector_provider.h"

#include "shared/providers/global_providers.h"
#include "utils/logger.h"

namespace vemora {

namespace {
class AbsentFileSelector : public FileSelector {
public:
    QCoro::Task<std::optional<QStringList>> openFiles(QString, QList<FileTypeFilter>) override
    {
        // The unreachable co_return makes this a coroutine, so the error is kept in the task and
        // raised where it is awaited.
        throw FileSelectorError("no file dialogs in this build");
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, QList<FileTypeFilter>) override
    {
        throw FileSelectorError("no file dialogs in this build");
        co_return std::nullopt;
    }
};
} // namespace

const Provider<FileSelector> fileSelectorProvider{
    "fileSelectorProvider", [](Container& c) -> std::shared_ptr<FileSelector> {
        auto registry = c.read(pluginRegistryProvider);
        // The pointer shares the registry's ownership: holding it keeps the registry alive, and
        // releasing it never deletes the selector by itself.
        if (auto* selector = registry->get<FileSelector>(plugin_keys::fileSelector))
            return std::shared_ptr<FileSelector>(registry, selector); // lives with the registry
        log.w(QStringLiteral("[FileSelector] the host has no file dialogs"));
        return std::make_shared<AbsentFileSelector>();
    }};

} // namespace vemora
