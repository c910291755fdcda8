#include "qcoro_test_helpers.h"

#include "platform/plugin_registry.h"
#include "plugins/file_selector_plugin.h"
#include "register_host_plugins.h"
#include "utils/qt_translations.h"

#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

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

    // The dialog fills its directory model on a worker thread: answer once it
    // shows the file as selected, and accept as the dialog does after its own
    // name check (its accept() would ask in a nested message box while the
    // model is still filling).
    QStringList filters;
    QTimer answer;
    bool pointed = false;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QFileDialog* dialog = selector->currentDialog();
        if (!dialog)
            return;
        if (!pointed) {
            filters = dialog->nameFilters();
            dialog->setDirectory(dir.path());
            pointed = true;
        }
        dialog->selectFile(a);
        if (dialog->selectedFiles() == QStringList{a}) {
            answer.stop();
            dialog->QDialog::accept();
        }
    });
    answer.start(20);
    const auto picked = test::runTask(
        selector->openFiles(QStringLiteral("选择音乐"), {{QStringLiteral("音频"), {QStringLiteral("mp3"), QStringLiteral("wav")}}}),
        60000);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, QStringList{a});
    EXPECT_EQ(filters, QStringList{QStringLiteral("音频 (*.mp3 *.wav)")});

    // The save dialog: its title, the offered types, and Qt's own texts in
    // Chinese; cancelled as soon as it is up, however long that takes.
    ASSERT_TRUE(installQtTranslations());
    QString suggested, title, cancelText;
    QStringList labels;
    filters.clear();
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        QFileDialog* dialog = selector->currentDialog();
        if (!dialog || dialog->acceptMode() != QFileDialog::AcceptSave)
            return; // not up yet (or still the closing open dialog)
        cancel.stop();
        suggested = dialog->selectedFiles().value(0);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            labels << label->text();
        if (auto* box = dialog->findChild<QDialogButtonBox*>())
            cancelText = box->button(QDialogButtonBox::Cancel)->text();
        dialog->reject();
    });
    cancel.start(20);
    const auto saved = test::runTask(selector->saveFile(QStringLiteral("保存音频文件"), QStringLiteral("作品.mp3"),
                                                        {{QStringLiteral("音频文件"), {QStringLiteral("mp3")}}}),
                                     60000);
    EXPECT_FALSE(saved.has_value());
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("作品.mp3")));
    EXPECT_EQ(title, QStringLiteral("保存音频文件"));
    EXPECT_EQ(filters, QStringList{QStringLiteral("音频文件 (*.mp3)")});
    EXPECT_EQ(cancelText, QStringLiteral("取消"));
    EXPECT_FALSE(labels.contains(QStringLiteral("File &name:"))) << labels.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(labels.contains(QStringLiteral("Look in:"))) << labels.join(QLatin1Char('|')).toStdString();
}

// The one-file dialog lets the user pick one file only.
TEST(FileSelectorPlugin, TheOneFileDialogAsksForOneFile)
{
    PluginRegistry registry;
    host::registerHostPlugins(registry);
    auto* selector = registry.get<host::FileSelectorPlugin>(plugin_keys::fileSelector);
    ASSERT_NE(selector, nullptr);

    std::optional<QFileDialog::FileMode> mode;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QFileDialog* dialog = selector->currentDialog()) {
            answer.stop();
            mode = dialog->fileMode();
            dialog->reject();
        }
    });
    answer.start(20);
    const auto picked = test::runTask(selector->openFile(QString(), {}));
    EXPECT_FALSE(picked.has_value());
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(*mode, QFileDialog::ExistingFile);
}

// Given the main window, a dialog opens over it and modal to it, shows every
// column of its file list and the names of its places, and goes when the
// window closes. A new home has no music folder: the dialog opens in the home
// folder without a file name typed in.
TEST(FileSelectorPlugin, BelongsToItsWindowAndClosesWithIt)
{
    QTemporaryDir home;
    const QByteArray homeBefore = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    QWidget window;
    window.resize(414, 800);
    window.show();
    PluginRegistry registry;
    host::registerHostPlugins(registry, &window);
    auto* selector = registry.get<host::FileSelectorPlugin>(plugin_keys::fileSelector);
    ASSERT_NE(selector, nullptr);

    QPointer<QFileDialog> seen;
    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    int listWidth = 0;
    int columnsWidth = 0;
    int placesWidth = 0;
    int namesWidth = 0;
    QString typedName = QStringLiteral("-");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QFileDialog* dialog = selector->currentDialog();
        if (!dialog || !dialog->isVisible())
            return;
        watch.stop();
        seen = dialog;
        parent = dialog->parentWidget();
        modality = dialog->windowModality();
        if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            listWidth = list->viewport()->width();
            columnsWidth = list->header()->length();
        }
        if (auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
            placesWidth = places->viewport()->width();
            namesWidth = places->sizeHintForColumn(0);
        }
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            typedName = name->text();
        window.close();
    });
    watch.start(20);
    const auto picked = test::runTask(selector->openFile(QStringLiteral("选择文件"), {}), 60000);
    qputenv("HOME", homeBefore);
    EXPECT_FALSE(picked.has_value());
    EXPECT_EQ(parent, &window);
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_GT(columnsWidth, 0);
    EXPECT_LE(columnsWidth, listWidth);
    EXPECT_GT(namesWidth, 0);
    EXPECT_LE(namesWidth, placesWidth);
    EXPECT_EQ(typedName, QString());
    EXPECT_TRUE(!seen || !seen->isVisible());
    EXPECT_EQ(selector->currentDialog(), nullptr);
}
