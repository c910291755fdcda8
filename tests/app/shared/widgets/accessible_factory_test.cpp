#include "frame_fixture.h"
#include "typeless_object.h"

#include "features/dubbing/widgets/waveform/draggable_wave_track.h"
#include "features/payment/widgets/benefit_column.h"
#include "features/profile/widgets/work_item.h"
#include "shared/widgets/accessible_button.h"
#include "shared/widgets/accessible_factory.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/slider_value_text.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

using namespace vemora;

// Qt asks every installed factory about every object it meets: objects of
// libraries built without C++ type information, and widgets already in their
// destructors. No factory may crash on them or claim them.
TEST(AccessibleFactories, LeaveObjectsWithoutTypeInformationAndDyingWidgetsAlone)
{
    // One of each widget that brings a factory along.
    test::FrameFixture frame;
    frame.attach();
    frame.router().go(QStringLiteral("/home")); // the shell's tab bar
    auto* column = new BenefitColumn({QStringLiteral("次数")}, false);
    auto* track = new DraggableWaveTrack(DraggableWaveTrack::Config{});
    auto* item = new WorkItem(Work{}, WorkItemConfig{});
    auto* slider = new QSlider;
    setSliderValueText(slider, QStringLiteral("50%"));
    auto* button = new QPushButton;
    AccessibleButton::readAsOne(button);
    OverlayDialog::installAccessibility();
    const QList<QAccessible::InterfaceFactory> factories = installedAccessibleFactories();
    ASSERT_EQ(factories.size(), 7);

    auto askEach = [&factories](QObject* object, const QStringList& classNames) {
        int claimed = 0;
        for (QAccessible::InterfaceFactory factory : factories) {
            for (const QString& className : classNames) {
                if (QAccessibleInterface* iface = factory(className, object)) {
                    ++claimed;
                    QAccessible::deleteAccessibleInterface(QAccessible::registerAccessibleInterface(iface));
                }
            }
        }
        return claimed;
    };

    QObject owner;
    QObject* typeless = test::newObjectWithoutTypeInfo(&owner);
    EXPECT_EQ(askEach(typeless, {QStringLiteral("vemora::test::TypelessObject"), QStringLiteral("QObject")}), 0);
    // The way the web engine asks when one of its items takes the focus.
    QAccessible::queryAccessibleInterface(typeless);
    // The application-wide event filters (the router's Enter key among them)
    // see its keys too and pass them on.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(typeless, &enter);

    // A widget's destructor has left its own classes when its `destroyed` is
    // sent (and Qt's accessibility cache asks about it then).
    int claimedWhileDying = 0;
    for (QWidget* widget : std::initializer_list<QWidget*>{column, track, item, slider, button}) {
        QObject::connect(widget, &QObject::destroyed, [&](QObject* dying) {
            claimedWhileDying += askEach(dying, {QStringLiteral("QWidget"), QStringLiteral("QObject")});
        });
        delete widget;
    }
    EXPECT_EQ(claimedWhileDying, 0);
}
