/*
 * Checks how the system's name and version are read from os-release text, and that the plugin
 * describes the running machine without its kernel version. The parsing cases are rows of a table,
 * each run as a test of its own.
 */
#include "plugins/host_info_plugin.h"

#include <QSysInfo>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::host;

namespace {

struct OsReleaseCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    QByteArray osRelease;
    QString osName;
    QString osVersion;
};

// GoogleTest finds this by argument type and prints the row's name in failures instead of its raw
// bytes.
void PrintTo(const OsReleaseCase& c, std::ostream* os) { *os << c.name; }

class OsRelease : public ::testing::TestWithParam<OsReleaseCase> {};

TEST_P(OsRelease, GivesTheSystemsNameAndItsOwnVersion)
{
    const auto [name, version] = osNameAndVersion(GetParam().osRelease);
    EXPECT_EQ(name, GetParam().osName);
    EXPECT_EQ(version, GetParam().osVersion);
}

// The version follows VERSION_ID, so Ubuntu gives 22.04 and not 22.04.3. Debian loses its
// GNU/Linux ending, yet Arch Linux keeps its full name. Without NAME the result is Linux, but
// empty input leaves both fields empty.
INSTANTIATE_TEST_SUITE_P(
    Table, OsRelease,
    ::testing::Values(
        OsReleaseCase{"Debian",
                      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                      "VERSION=\"12 (bookworm)\"\nID=debian\n",
                      "Debian", "12"},
        OsReleaseCase{"UbuntuWithPointRelease",
                      "NAME=\"Ubuntu\"\nVERSION=\"22.04.3 LTS (Jammy Jellyfish)\"\nID=ubuntu\nVERSION_ID=\"22.04\"\n",
                      "Ubuntu", "22.04"},
        OsReleaseCase{"UnquotedSingleQuotedAndComments",
                      "# a comment\nNAME=Fedora\\ Linux\nVERSION_ID='39'\n", "Fedora Linux", "39"},
        OsReleaseCase{"RollingReleaseWithoutVersion", "NAME=\"Arch Linux\"\nID=arch\n", "Arch Linux", ""},
        OsReleaseCase{"NoNameIsLinux", "ID=debian\nVERSION_ID=13\n", "Linux", "13"},
        OsReleaseCase{"Empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostInfoPlugin, TheRunningSystemIsDescribedWithoutTheKernel)
{
    HostInfoPlugin plugin;
    const HostInformation info = plugin.hostInformation();
    EXPECT_FALSE(info.osName.isEmpty());
    EXPECT_FALSE(info.osName.contains(QSysInfo::kernelVersion()));
    EXPECT_FALSE(info.osVersion.contains(QSysInfo::kernelVersion()));
    EXPECT_FALSE(info.computerName.isEmpty());
}

} // namespace
