// An export's save killed with SIGKILL at each call of the file system on its way (a separate
// process, see SaveCrashProbe.cpp), then a later start on the same folders: no debris, a
// complete note or none, a history entry only for a note that is there, and the next export
// of the chat under its own name when the earlier one never appeared. And the order a save
// keeps: every rename that publishes a file is followed by a sync of its folder before the
// save is reported.

#include "StorageTestSupport.h"

#include "storage/ConfigManager.h"
#include "storage/UserDefaults.h"
#include "storage/VaultManager.h"

#include "support/StdoutCapture.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using storagetest::filesUnder;
using storagetest::readAll;

struct ProbeRun {
    bool killed = false;
    int exitCode = -1;
    QString output;
};

ProbeRun runProbe(const QStringList& arguments, const QString& kill = {}, const QString& trace = {})
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MOSSBRIDGE_PROBE_KILL"));
    environment.remove(QStringLiteral("MOSSBRIDGE_PROBE_TRACE"));
    if (!kill.isEmpty()) {
        environment.insert(QStringLiteral("MOSSBRIDGE_PROBE_KILL"), kill);
    }
    if (!trace.isEmpty()) {
        environment.insert(QStringLiteral("MOSSBRIDGE_PROBE_TRACE"), trace);
    }
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(MOSSBRIDGE_SAVE_CRASH_PROBE), arguments);
    EXPECT_TRUE(probe.waitForFinished(60000)) << arguments.join(' ').toStdString();
    ProbeRun run;
    run.killed = probe.exitStatus() == QProcess::CrashExit;
    run.exitCode = probe.exitCode();
    // The last line: the history's own lines come before it.
    run.output = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().section(QLatin1Char('\n'), -1);
    return run;
}

// The traced calls in order: "<call> <path>".
QStringList tracedCalls(const QString& file)
{
    QStringList lines = QString::fromUtf8(readAll(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

// A vault and a settings folder of their own, the vault chosen in the settings file.
struct Home {
    QTemporaryDir root;
    QString vault = root.filePath(QStringLiteral("Vault"));
    QString inbox = vault + QStringLiteral("/Mossbridge Inbox");
    QString settingsFolder = root.filePath(QStringLiteral("config/Mossbridge"));
    QString settings = settingsFolder + QStringLiteral("/Mossbridge.conf");

    Home()
    {
        QDir().mkpath(vault);
        QDir().mkpath(settingsFolder);
        testsupport::StdoutCapture quiet;
        UserDefaults defaults(settings);
        ConfigManager config(defaults);
        VaultManager(config).setVaultURL(vault);
    }

    QString historyText() const
    {
        return QSettings(settings, QSettings::IniFormat).value(QStringLiteral("MossbridgeExportHistory")).toString();
    }
};

const QByteArray kNote("# Chat\n\n![](assets/a.png) ![](assets/b.pdf) ![](assets/c.csv)\n");
const QByteArray kPlainNote("# Chat\n\n![](Chat_files/a.png) ![](Chat_files/b.pdf) ![](Chat_files/c.csv)\n");

// What a complete export of the probe looks like in the destination folder under `name`.
QStringList completeNote(const QString& name, bool plain)
{
    if (plain) {
        return {name + QStringLiteral(".md")};
    }
    return {name + QLatin1Char('/'), name + QStringLiteral("/") + name + QStringLiteral(".md"), name + QStringLiteral("/assets/"),
        name + QStringLiteral("/assets/a.png"), name + QStringLiteral("/assets/b.pdf"), name + QStringLiteral("/assets/c.csv")};
}

void expectCompleteNote(const QString& inbox, const QString& name, bool plain)
{
    if (plain) {
        EXPECT_EQ(readAll(inbox + QLatin1Char('/') + name + QStringLiteral(".md")), kPlainNote);
        return;
    }
    const QString folder = inbox + QLatin1Char('/') + name;
    EXPECT_EQ(readAll(folder + QLatin1Char('/') + name + QStringLiteral(".md")), kNote);
    EXPECT_EQ(readAll(folder + QStringLiteral("/assets/a.png")), QByteArray(40 * 1024, 'a'));
    EXPECT_EQ(readAll(folder + QStringLiteral("/assets/b.pdf")), QByteArray(70 * 1024, 'b'));
    EXPECT_EQ(readAll(folder + QStringLiteral("/assets/c.csv")), QByteArray(300, 'c'));
}

QStringList exportArguments(const Home& home, bool plain)
{
    QStringList arguments {QStringLiteral("export"), home.settings};
    if (plain) {
        arguments.append(QStringLiteral("plain"));
    }
    return arguments;
}

struct Shape {
    const char* name;
    bool plain;
};
const Shape kShapes[] = {{"with attachments", false}, {"without attachments", true}};

TEST(CrashRecovery, AnExportKilledAtAnyCallLeavesACompleteNoteOrNoneAndNoDebris)
{
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        // Every call the save makes, counted in a run that is not killed.
        QMap<QString, int> calls;
        {
            Home home;
            const QString trace = home.root.filePath(QStringLiteral("trace"));
            ASSERT_EQ(runProbe(exportArguments(home, shape.plain), {}, trace).exitCode, 0);
            for (const QString& line : tracedCalls(trace)) {
                const QString call = line.section(QLatin1Char(' '), 0, 0);
                if (call != QStringLiteral("reported")) {
                    ++calls[call];
                }
            }
        }
        // The save's own steps are all there to be killed at.
        for (const char* call : {"mkdir", "open", "write", "fdatasync", "fsync", "rename", "renameat2"}) {
            EXPECT_GT(calls.value(QString::fromLatin1(call)), 0) << call;
        }
        EXPECT_EQ(calls.value(QStringLiteral("syncfs")), shape.plain ? 0 : 1);

        int notesThatAppeared = 0;
        for (auto call = calls.cbegin(); call != calls.cend(); ++call) {
            for (int n = 1; n <= call.value(); ++n) {
                for (const bool after : {false, true}) {
                    const QString point = QStringLiteral("%1:%2%3").arg(call.key()).arg(n).arg(after ? QStringLiteral(":after") : QString());
                    SCOPED_TRACE(point.toStdString());
                    Home home;
                    const ProbeRun killed = runProbe(exportArguments(home, shape.plain), point);
                    ASSERT_TRUE(killed.killed) << "not killed; printed " << killed.output.toStdString();

                    // The next start.
                    ASSERT_EQ(runProbe({QStringLiteral("sweep"), home.settings}).exitCode, 0);
                    EXPECT_EQ(QDir(home.settingsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                        QStringList {QStringLiteral("Mossbridge.conf")});
                    const QStringList left = QDir(home.vault).exists(QStringLiteral("Mossbridge Inbox"))
                        ? filesUnder(home.inbox)
                        : QStringList {};
                    const bool appeared = !left.isEmpty();
                    if (appeared) {
                        ++notesThatAppeared;
                        EXPECT_EQ(left, completeNote(QStringLiteral("Chat"), shape.plain));
                        expectCompleteNote(home.inbox, QStringLiteral("Chat"), shape.plain);
                    }
                    // The history names only a note that is there.
                    if (home.historyText().contains(QStringLiteral("Chat"))) {
                        EXPECT_TRUE(appeared);
                    }

                    // The chat again: its own name unless the earlier note is there.
                    const ProbeRun next = runProbe(exportArguments(home, shape.plain));
                    ASSERT_EQ(next.exitCode, 0);
                    const QString expected = appeared ? QStringLiteral("Chat 2") : QStringLiteral("Chat");
                    EXPECT_EQ(next.output.toStdString(),
                        (shape.plain ? QStringLiteral("Mossbridge Inbox/%1.md").arg(expected)
                                     : QStringLiteral("Mossbridge Inbox/%1/%1.md").arg(expected))
                            .toStdString());
                    expectCompleteNote(home.inbox, expected, shape.plain);
                    EXPECT_TRUE(home.historyText().contains(next.output));
                }
            }
        }
        // Killed before its rename the note never appears, after it always does.
        EXPECT_GT(notesThatAppeared, 0);
    }
}

// The probe's calls in order: the data is synced before the rename that publishes it, and the
// folder it was renamed into after it, all before the save is reported.
TEST(CrashRecovery, EveryPublishingRenameIsFollowedByASyncOfItsFolderBeforeTheReport)
{
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        Home home;
        const QString trace = home.root.filePath(QStringLiteral("trace"));
        ASSERT_EQ(runProbe(exportArguments(home, shape.plain), {}, trace).exitCode, 0);
        const QStringList calls = tracedCalls(trace);
        const QString inbox = QFileInfo(home.inbox).canonicalFilePath();
        const QString settingsFolder = QFileInfo(home.settingsFolder).canonicalFilePath();
        const auto indexOf = [&](const QString& prefix, qsizetype from = 0) {
            for (qsizetype i = from; i < calls.size(); ++i) {
                if (calls[i].startsWith(prefix)) {
                    return i;
                }
            }
            return qsizetype(-1);
        };
        const QString published = inbox + (shape.plain ? QStringLiteral("/Chat.md") : QStringLiteral("/Chat"));
        const qsizetype notePublished = indexOf(QStringLiteral("renameat2 ") + inbox + QStringLiteral("/."));
        ASSERT_GE(notePublished, 0) << calls.join('\n').toStdString();
        EXPECT_TRUE(calls[notePublished].endsWith(QStringLiteral(" -> ") + published)) << calls[notePublished].toStdString();
        // The data first: one sync of the file system for a folder of files, a sync of the file
        // for a note alone.
        const qsizetype dataSynced = indexOf(shape.plain ? QStringLiteral("fdatasync ") + inbox + QStringLiteral("/.Chat.md.")
                                                         : QStringLiteral("syncfs ") + inbox + QStringLiteral("/.mossbridge-staging-"));
        ASSERT_GE(dataSynced, 0) << calls.join('\n').toStdString();
        EXPECT_LT(dataSynced, notePublished);
        const qsizetype inboxSynced = indexOf(QStringLiteral("fsync ") + inbox, notePublished);
        ASSERT_GT(inboxSynced, notePublished) << calls.join('\n').toStdString();
        EXPECT_EQ(calls[inboxSynced], QStringLiteral("fsync ") + inbox);

        const qsizetype settingsRenamed = indexOf(QStringLiteral("rename ") + home.settingsFolder + QStringLiteral("/.Mossbridge.conf."),
            notePublished);
        ASSERT_GT(settingsRenamed, 0) << calls.join('\n').toStdString();
        EXPECT_GT(indexOf(QStringLiteral("fdatasync ") + settingsFolder + QStringLiteral("/.Mossbridge.conf."), notePublished),
            notePublished);
        const qsizetype settingsSynced = indexOf(QStringLiteral("fsync ") + settingsFolder, settingsRenamed);
        ASSERT_GT(settingsSynced, settingsRenamed) << calls.join('\n').toStdString();
        EXPECT_EQ(calls[settingsSynced], QStringLiteral("fsync ") + settingsFolder);
        const qsizetype reported = indexOf(QStringLiteral("reported "));
        EXPECT_GT(reported, settingsSynced);
    }
}

} // namespace
