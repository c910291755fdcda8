#pragma once

#include <QAccessible>
#include <QList>
#include <QObject>

namespace vemora {

// Qt hands every installed accessibility factory every object that any part of
// the process asks about: the application's own widgets, but also objects of
// other libraries, some of them built without C++ type information (a
// dynamic_cast on one of those crashes), and objects whose constructor or
// destructor is still running. A factory therefore decides on what QObject
// itself tells, its meta-object, and never on dynamic_cast or typeid.

// `object` as a T (a class that declares Q_OBJECT); null for any other
// object, for a T still in the constructors of its base classes and for one
// whose destructor has left T already. Safe for an object whose class has no
// C++ type information: the answer comes from T's meta-object, which asks the
// object only for its own meta-object (a virtual call, which needs no type
// information), and no member of `object` is called in this code. A cast that
// calls a member here is not: `qobject_cast<QWidget*>` calls isWidgetType(),
// and the sanitizer's type check on that call reads the type information the
// object lacks. So factories and application-wide event filters, which see
// every object of the process, use this.
template<typename T>
T* objectAs(QObject* object)
{
    return object ? static_cast<T*>(T::staticMetaObject.cast(object)) : nullptr;
}

// Installs `factory` for the whole process, once however often it is called.
void installAccessibleFactory(QAccessible::InterfaceFactory factory);

// The factories installed through installAccessibleFactory, oldest first.
QList<QAccessible::InterfaceFactory> installedAccessibleFactories();

} // namespace vemora
