/*
 * Registers two compiled-in Qt resource sets, once per process.
 */
#include "resources/app_resources.h"

#include <QtGlobal>

// Kept at global scope, as Q_INIT_RESOURCE requires.
static void initAssetsResource()
{
    Q_INIT_RESOURCE(assets);
    Q_INIT_RESOURCE(legal_docs);
}

namespace vemora {
void initAppResources()
{
    static const bool done = [] {
        initAssetsResource();
        return true;
    }();
    Q_UNUSED(done);
}
} // namespace vemora
