/*
 * Gathers the machine's description afresh on every call, from system files and from Qt. The
 * os-release text is read first and handed to a parser that works on the bytes alone, so the
 * parser needs no file. Where a source yields nothing, the next takes its place: Qt's product name
 * for the system, the CPU architecture for the model.
 */
#include "host_info_plugin.h"

#include <QFile>
#include <QOperatingSystemVersion>
#include <QSysInfo>

#include <stdexcept>
#include <tuple>

namespace vemora::host {

namespace {
QString readFirstLine(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readLine()).trimmed();
}

// A value of an os-release line: quoted with " or ', or bare with backslash
// escapes.
QString unquote(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // The backslash is skipped and the character after it copied unexamined, so two
        // backslashes give one; a backslash at the very end has nothing to escape and is kept.
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
            ++i;
        out += value.at(i);
    }
    return out;
}

QByteArray readOsRelease()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
    }
    return {};
}
} // namespace

std::pair<QString, QString> osNameAndVersion(const QByteArray& osRelease)
{
    // The empty pair tells the caller there was no text, whereas text without a NAME still yields
    // "Linux" below.
    if (osRelease.trimmed().isEmpty())
        return {};
    QString name;
    QString version;
    for (const QByteArray& raw : osRelease.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Splitting at the first = leaves later ones in the value; a line with no = or no key is
        // passed over.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        if (key == QLatin1String("NAME"))
            name = unquote(line.mid(eq + 1));
        else if (key == QLatin1String("VERSION_ID"))
            version = unquote(line.mid(eq + 1));
    }
    // The suffix with its leading space is 10 characters: "Example GNU/Linux" becomes "Example".
    if (name.endsWith(QLatin1String(" GNU/Linux")))
        name.chop(10);
    if (name.isEmpty())
        name = QStringLiteral("Linux");
    return {name, version};
}

HostInformation HostInfoPlugin::hostInformation()
{
    HostInformation info;
    std::tie(info.osName, info.osVersion) = osNameAndVersion(readOsRelease());
    if (info.osName.isEmpty()) {
        // No os-release: the system as Qt knows it.
        info.osName = QSysInfo::productType();
        info.osVersion = QSysInfo::productVersion() == QLatin1String("unknown") ? QString() : QSysInfo::productVersion();
    }
    info.model = readFirstLine(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (info.model.isEmpty())
        info.model = QSysInfo::currentCpuArchitecture();
    info.computerName = QSysInfo::machineHostName();
    if (info.computerName.isEmpty() && info.osName.isEmpty())
        throw std::runtime_error("host information unavailable");
    return info;
}

} // namespace vemora::host
