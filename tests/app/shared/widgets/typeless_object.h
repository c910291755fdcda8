#pragma once

class QObject;

namespace vemora::test {

// A QObject of a class compiled without C++ type information, as the process
// meets them from some libraries (the web engine's own items): a dynamic_cast
// on it crashes. Owned by `parent`, which deletes it.
QObject* newObjectWithoutTypeInfo(QObject* parent);

} // namespace vemora::test
