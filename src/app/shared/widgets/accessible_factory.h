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

// `object` as a T (a class that declares Q_OBJECT), asked of T's meta-object
// without calling any member of `object` here: also safe for an object whose
// class has no C++ type information (an application-wide event filter sees
// those too).
template<typename T>
T* objectAs(QObject* object)
{
    return object ? static_cast<T*>(T::staticMetaObject.cast(object)) : nullptr;
}

// `object` as a T (a class that declares Q_OBJECT), read from its meta-object;
// null for any other object, for a T still in the constructors of its base
// classes and for one whose destructor has left T already.
template<typename T>
T* accessibleFactoryTarget(QObject* object)
{
    return objectAs<T>(object);
}

// Installs `factory` for the whole process, once however often it is called.
void installAccessibleFactory(QAccessible::InterfaceFactory factory);

// The factories installed through installAccessibleFactory, oldest first.
QList<QAccessible::InterfaceFactory> installedAccessibleFactories();

} // namespace vemora
