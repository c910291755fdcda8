// Entry of every test executable: an offscreen application, then GoogleTest.
// Logic suites build it with VEMORA_TEST_CORE_APPLICATION: no widgets, no GUI.
#ifdef VEMORA_TEST_CORE_APPLICATION
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#else
#include <QApplication>
using TestApplication = QApplication;
#endif
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Deletes the objects whose deleteLater() came after the test's last turn of
// the event loop (an API client released with its container, a stream, a
// reply). Nothing else would: no event loop runs after the test, and an API
// client left alive keeps its network thread running while the process exits,
// which can crash the exit.
void deleteLeftovers()
{
    // A destructor may hand on more deleteLater() calls.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class DeleteLeftoversAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { deleteLeftovers(); }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    TestApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VemoraTests"));
    QCoreApplication::setApplicationName(QStringLiteral("VemoraTests"));
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeleteLeftoversAfterEachTest);
    const int status = RUN_ALL_TESTS();
    deleteLeftovers();
    return status;
}
