// Compiled with -fno-rtti: the virtual table of the class below carries no
// type information.
#include "typeless_object.h"

#include <QObject>

namespace vemora::test {

namespace {
class TypelessObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
} // namespace

QObject* newObjectWithoutTypeInfo(QObject* parent) { return new TypelessObject(parent); }

} // namespace vemora::test

#include "typeless_object.moc"
