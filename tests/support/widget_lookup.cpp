/*
 * Searches the widget tree below a root by text or visibility, so tests can press a button or read
 * labels as a user would.
 */
#include "widget_lookup.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace vemora::test {

QAbstractButton* visibleButton(QWidget* root, const QString& name)
{
    if (!root)
        return nullptr;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        // isVisibleTo(root) ignores whether the root itself is shown, so an unshown page still
        // works; a hidden parent in between excludes the button.
        if ((b->text() == name || b->accessibleName() == name || b->objectName() == name) && b->isVisibleTo(root))
            return b;
    }
    return nullptr;
}

bool clickVisibleButton(QWidget* root, const QString& name)
{
    QAbstractButton* b = visibleButton(root, name);
    if (!b)
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

QStringList visibleLabels(QWidget* root)
{
    QStringList texts;
    if (!root)
        return texts;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->isVisibleTo(root))
            texts << l->text();
    }
    return texts;
}

} // namespace vemora::test
