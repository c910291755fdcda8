#include "qcoro_test_helpers.h"

#include "platform/plugin_registry.h"
#include "plugins/file_selector_plugin.h"
#include "register_host_plugins.h"

#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vemora;

// The dialogs open without a nested event loop; the test answers them while
// the caller awaits.
TEST(FileSelectorPlugin, OpensPicksAndCancels)
{
    PluginRegistry registry;
    host::registerHostPlugins(registry);
    auto* selector = registry.get<host::FileSelectorPlugin>(plugin_keys::fileSelector);
    ASSERT_NE(selector, nullptr);

    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.mp3"));
    QFile(a).open(QIODevice::WriteOnly);

    QStringList filters;
    QTimer::singleShot(50, [&] {
        QFileDialog* dialog = selector->currentDialog();
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        dialog->setDirectory(dir.path());
        dialog->selectFile(a);
        // QFileDialog's own accept() checks the name against its directory model,
        // which fills on a worker thread; on a loaded machine it may not have the
        // file yet and asks in a nested message box. Accept as the dialog does
        // once that check has passed.
        dialog->QDialog::accept();
    });
    const auto picked = test::runTask(
        selector->openFiles(QStringLiteral("选择音乐"), {{QStringLiteral("音频"), {QStringLiteral("mp3"), QStringLiteral("wav")}}}));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, QStringList{a});
    EXPECT_EQ(filters, QStringList{QStringLiteral("音频 (*.mp3 *.wav)")});

    QString suggested;
    QTimer::singleShot(50, [&] {
        QFileDialog* dialog = selector->currentDialog();
        ASSERT_NE(dialog, nullptr);
        suggested = dialog->selectedFiles().value(0);
        dialog->reject();
    });
    const auto saved = test::runTask(selector->saveFile(QStringLiteral("保存"), QStringLiteral("作品.mp3")));
    EXPECT_FALSE(saved.has_value());
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("作品.mp3")));
}
