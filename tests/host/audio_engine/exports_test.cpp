// The program exports every engine function the application looks up by name.

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

TEST(ExportsTest, TheProgramExportsEveryEngineFunction)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/Vemora");
    ASSERT_TRUE(QFileInfo::exists(program)) << program.toStdString();
    QProcess nm;
    // -D reads the dynamic symbol table, the one a run-time lookup by name searches. Names are
    // printed mangled, so a function without C linkage would not match.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), program});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    QStringList exported;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        // A defined function prints as address, type and name, such as "0000000000001230 T
        // vae_init", which gives three fields; the empty piece after the last newline gives one
        // and is skipped.
        const auto fields = line.simplified().split(' ');
        if (fields.size() == 3 && fields[1] == "T")
            exported << QString::fromLatin1(fields[2]);
    }
    // A missing name does not stop the loop, so one run reports them all.
    for (const char* name :
         {"vae_init", "vae_deinit", "vae_is_initialized", "vae_device_state", "vae_set_event_callback",
          "vae_free_event", "vae_result_text", "vae_stream_create", "vae_stream_add_data", "vae_stream_mark_ended",
          "vae_source_length", "vae_source_voice_count", "vae_dispose_source", "vae_play", "vae_set_pause",
          "vae_seek", "vae_position", "vae_stop", "vae_is_valid_voice", "vae_render"})
        EXPECT_TRUE(exported.contains(QLatin1String(name))) << name;
}
