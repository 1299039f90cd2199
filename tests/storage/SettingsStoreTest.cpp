/*
 * Tests that UserDefaults keeps its settings file as the same INI text QSettings writes, so a file
 * passes both ways between this store and QSettings running in a separate probe process. runProbe
 * drives that probe, whose "read", "write" and "preferences" commands report a file as JSON or
 * write given values. The tests then compare the probe's view with what UserDefaults,
 * ConfigManager and ExportHistoryManager see. FailedSaveTest runs saves in child processes, under
 * a file-size limit or on a full tmpfs, and checks that a failing history save leaves the old file
 * intact, logs one error and is written by a later save.
 */
#include "storage/ConfigManager.h"
#include "storage/ExportHistoryManager.h"
#include "storage/UserDefaults.h"

#include "StorageTestSupport.h"
#include "support/ChildProcess.h"
#include "support/StdoutCapture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using storagetest::readAll;
using testsupport::StdoutCapture;
using testsupport::runInChild;

const QString kPreferencesKey = QStringLiteral("UserPreferences");
// The error text checked in FailedSaveTest names this key, so a rename here must also change those
// expected messages.
const QString kHistoryKey = QStringLiteral("MossbridgeExportHistory");

// Texts that INI files and QSettings treat specially.
const QList<std::pair<QString, QString>> kAwkward = {
    {QStringLiteral("quotes"), QStringLiteral("say \"hi\" and \"\"")},
    {QStringLiteral("backslashes"), QStringLiteral("C:\\dir\\file \\\\ \\n not a newline")},
    {QStringLiteral("separators"), QStringLiteral("a, b; c = d,;=")},
    {QStringLiteral("nonAscii"), QStringLiteral("Grüße, 東京, emoji \U0001F600, é")},
    {QStringLiteral("lineBreaks"), QStringLiteral("one\ntwo\r\nthree\tfour\vfive")},
    {QStringLiteral("leadingAt"), QStringLiteral("@ByteArray(not bytes)")},
    {QStringLiteral("justAt"), QStringLiteral("@")},
    {QStringLiteral("spaces"), QStringLiteral("  padded  ")},
    {QStringLiteral("empty"), QString()},
    {QStringLiteral("controls"), QStringLiteral("bell\a back\b feed\f esc\x1b del\x7f hex\x01" "F")},
    {QStringLiteral("json"),
        QStringLiteral(R"({"vaultBookmark":"e30=","destinationFolder":"Notes; \"AI\", @x\\y\n"})")},
    {QStringLiteral("key with spaces/é and %"), QStringLiteral("a value under an awkward key")},
};

// Runs the probe program whose path the build defines, with the given command and arguments, and
// returns only its standard output.
QByteArray runProbe(const QStringList& arguments)
{
    QProcess probe;
    // Forwarding stderr keeps the probe's diagnostics out of the captured bytes, so stdout holds
    // nothing but the JSON or preferences text.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(MOSSBRIDGE_SETTINGS_PROBE), arguments);
    // These are EXPECTs, not ASSERTs: a hung or failing probe marks the test failed but still
    // returns whatever stdout it produced, often empty. The exit-code message names the arguments
    // so the failing call can be found.
    EXPECT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << arguments.join(' ').toStdString();
    return probe.readAllStandardOutput();
}

// The file's values as an earlier version of the program reads them, in a fresh process.
QJsonObject readByEarlierVersion(const QString& file)
{
    // Output that is not a JSON object parses to an empty object, which then fails the callers'
    // key and size checks rather than crashing.
    return QJsonDocument::fromJson(runProbe({QStringLiteral("read"), file})).object();
}

QByteArray preferencesInAFreshProcess(const QString& file)
{
    // Returned as raw bytes so callers can compare it with UserPreferences::toJson() exactly.
    return runProbe({QStringLiteral("preferences"), file});
}

// A successful entry stamped with the current UTC time. Only the first 40 characters of the title
// go into finalPath, so a 9 KiB title still gives a short path and the size lies in the title.
ExportHistoryItem historyItem(const QString& title)
{
    ExportHistoryItem item;
    item.title = title;
    item.finalPath = QStringLiteral("Mossbridge Inbox/") + title.left(40) + QStringLiteral(".md");
    item.vaultName = QStringLiteral("My Vault");
    item.timestamp = QDateTime::currentDateTimeUtc();
    item.success = true;
    return item;
}

// Earlier versions wrote the file with QSettings; for the values this store keeps (text, and
// "true" for a flag) it writes the same text.
TEST(SettingsStore, TheFileIsTheTextQSettingsWritesForTheSameValues)
{
    QMap<QString, QString> values;
    for (const auto& [key, text] : kAwkward) {
        // Without this, the '/' key would be compared in a different section layout and the byte
        // comparison would fail for reasons other than value encoding.
        if (!key.contains(QLatin1Char('/'))) { // QSettings puts those in a section of their own
            values.insert(key, text);
        }
    }
    // Four characters with a NUL second ('a', NUL, 'b', '1'), given with an explicit length so the
    // literal is not cut at the NUL.
    values.insert(QStringLiteral("withNul"), QString::fromUtf8("a\0" "b1", 4));
    // Percent, '=' and non-ASCII characters in a key, which the INI format has to escape.
    values.insert(QStringLiteral("escapedKey %=\u00e9\u6771"), QStringLiteral("x"));

    QTemporaryDir dir;
    const QString expected = dir.filePath(QStringLiteral("qsettings.conf"));
    const QString ours = dir.filePath(QStringLiteral("ours.conf"));
    {
        // Both writers live only in this block, so they are destroyed (QSettings syncing on
        // destruction) before the two files are read and compared.
        QSettings settings(expected, QSettings::IniFormat);
        UserDefaults defaults(ours);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            settings.setValue(it.key(), it.value());
            // The store takes bytes while QSettings takes a QString; passing the UTF-8 of the same
            // text is what makes the outputs comparable.
            defaults.setData(it.key(), it.value().toUtf8());
        }
        // QSettings stores the bool as the text "true", which is the form setBool must match.
        settings.setValue(QStringLiteral("HasLaunchedBefore"), true);
        defaults.setBool(QStringLiteral("HasLaunchedBefore"), true);
    }
    EXPECT_EQ(QString::fromUtf8(readAll(ours)), QString::fromUtf8(readAll(expected)));

    // Removing the last key leaves an empty file, as QSettings does.
    UserDefaults defaults(dir.filePath(QStringLiteral("single.conf")));
    defaults.setBool(QStringLiteral("HasLaunchedBefore"), true);
    defaults.remove(QStringLiteral("HasLaunchedBefore"));
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("single.conf"))), QByteArray());
}

TEST(SettingsStore, WhatThisVersionWritesEarlierVersionsReadAndTheOtherWayRound)
{
    QTemporaryDir dir;

    // Written here, read by an earlier version in a fresh process.
    const QString ours = dir.filePath(QStringLiteral("ours.conf"));
    {
        UserDefaults defaults(ours);
        // Every awkward value, including the '/' key and the empty string, goes into one file
        // here.
        for (const auto& [key, text] : kAwkward) {
            defaults.setData(key, text.toUtf8());
        }
        defaults.setBool(QStringLiteral("HasLaunchedBefore"), true);
    }
    QJsonObject read = readByEarlierVersion(ours);
    for (const auto& [key, text] : kAwkward) {
        // The "<missing>" default tells a missing key apart from the "empty" entry, whose expected
        // value is itself an empty string.
        EXPECT_EQ(read.value(key).toString(QStringLiteral("<missing>")), text) << key.toStdString();
    }
    EXPECT_EQ(read.value(QStringLiteral("HasLaunchedBefore")).toString(), QStringLiteral("true"));
    // Twelve awkward keys plus the flag give 13; any extra key the store added, or one it dropped,
    // changes the count.
    EXPECT_EQ(read.size(), kAwkward.size() + 1);

    // Written by an earlier version, read here; a change here keeps the rest as it was.
    const QString theirs = dir.filePath(QStringLiteral("theirs.conf"));
    QJsonObject written{{QStringLiteral("HasLaunchedBefore"), true}};
    for (const auto& [key, text] : kAwkward) {
        written.insert(key, text);
    }
    // The probe writes these values with QSettings; the flag is a JSON true, so the file holds it
    // in QSettings' own bool form.
    runProbe({QStringLiteral("write"), theirs, QString::fromUtf8(QJsonDocument(written).toJson(QJsonDocument::Compact))});
    UserDefaults defaults(theirs);
    for (const auto& [key, text] : kAwkward) {
        EXPECT_EQ(defaults.data(key), text.toUtf8()) << key.toStdString();
    }
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("HasLaunchedBefore")));
    // Only "quotes" changes. The check below expects every other key to come back unchanged after
    // this save rewrote the whole file.
    defaults.setData(QStringLiteral("quotes"), "changed");
    read = readByEarlierVersion(theirs);
    EXPECT_EQ(read.value(QStringLiteral("quotes")).toString(), QStringLiteral("changed"));
    // "quotes" is the first entry of kAwkward, so mid(1) checks all the others.
    for (const auto& [key, text] : kAwkward.mid(1)) {
        EXPECT_EQ(read.value(key).toString(QStringLiteral("<missing>")), text) << key.toStdString();
    }
}

// A file written by the version before this one, holding every key the program stores with
// values of every kind they take (see tests/fixtures/settings).
TEST(SettingsStore, AFileTheEarlierVersionWroteLoadsUnchangedAndASaveWritesItBackAsItWas)
{
    // The fixture is copied into a scratch folder so saves in this test never touch the checked-in
    // file.
    const QString fixture = QStringLiteral(MOSSBRIDGE_FIXTURES_DIR "/settings/Mossbridge.conf");
    const QByteArray fixtureBytes = readAll(fixture);
    ASSERT_FALSE(fixtureBytes.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Mossbridge.conf"));
    ASSERT_TRUE(QFile::copy(fixture, path));

    // The bookmark is stored base64-encoded inside the preferences JSON, as the kPreferencesKey
    // entry below shows.
    const QByteArray bookmark(R"({"device":2049,"inode":1234567,"path":"/home/jürgen/My \"Vault\", a=b; c#d \\ e"})");
    const QString folder = QString::fromUtf8("Inbox = \"AI\"; chats #1, done\\back 東京 😀 ");
    // The exact bytes each of the four keys must read back as, including the ".unreadable" key,
    // whose array has an entry with a numeric title; it must still load as plain bytes.
    const QMap<QString, QByteArray> stored = {
        {kPreferencesKey,
            R"({"destinationFolder":"Inbox = \"AI\"; chats #1, done\\back 東京 😀 ","vaultBookmark":")"
                + bookmark.toBase64() + R"("})"},
        {kHistoryKey,
            R"([{"errorMessage":"Could not write \"/x/y.md\": No space left on device\n\tat = ; # ,",)"
            R"("finalPath":"/abs/path with spaces/ .md","success":false,"timestamp":762598740,"title":"","vaultName":"Unknown"},)"
            R"({"finalPath":"Inbox = \"AI\"; chats #1, done\\back 東京 😀 /Grüße, Zitat = a; b #1 東京 😀/Grüße, Zitat = a; b #1 東京 😀.md",)"
            R"("success":true,"timestamp":762525015.25,"title":"Grüße, \"Zitat\" = a; b #1 \\ 東京 😀",)"
            R"("vaultName":"My \"Vault\", a=b; c#d \\ e"},)"
            R"({"finalPath":"a.md","success":true,"timestamp":762525000,"title":"Old = one; #1","vaultName":"V"}])"},
        {kHistoryKey + QStringLiteral(".unreadable"),
            "[\n    {\"title\": \"Old = one; #1\", \"finalPath\": \"a.md\", \"vaultName\": \"V\", "
            "\"timestamp\": 762525000, \"success\": true},\n    {\"title\": 5}\n]\n"},
        {QStringLiteral("HasLaunchedBefore"), "true"},
    };

    UserDefaults defaults(path);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        EXPECT_EQ(defaults.data(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("HasLaunchedBefore")));
    ConfigManager config(defaults);
    // ConfigManager must decode the base64 bookmark back to the raw JSON bytes and keep the
    // folder's trailing space.
    EXPECT_EQ(config.preferences(), (UserPreferences{bookmark, folder}));
    {
        StdoutCapture quiet;
        // A fixed clock is handed to the history manager so loading does not depend on when the
        // test runs.
        const QDateTime now(QDate(2025, 3, 2), QTime(9, 0), Qt::UTC);
        ExportHistoryManager history(defaults, config, [now] { return now; });
        ASSERT_EQ(history.history().size(), 3);
        const ExportHistoryItem failed = history.history().at(0);
        EXPECT_EQ(failed.errorMessage, QStringLiteral("Could not write \"/x/y.md\": No space left on device\n\tat = ; # ,"));
        // The stored numbers and these expected times agree: the two stored values differ by
        // 73724.75 s, which is exactly the gap from 12:30:15.250 on the first to 08:59 on the
        // second.
        EXPECT_EQ(failed.timestamp, QDateTime(QDate(2025, 3, 2), QTime(8, 59), Qt::UTC));
        EXPECT_EQ(history.history().at(1).title, QString::fromUtf8("Grüße, \"Zitat\" = a; b #1 \\ 東京 😀"));
        EXPECT_EQ(history.history().at(1).timestamp, QDateTime(QDate(2025, 3, 1), QTime(12, 30, 15, 250), Qt::UTC));
    }

    // Saving what was read writes the same file; QSettings in a fresh process reads it equal.
    defaults.setBool(QStringLiteral("HasLaunchedBefore"), true);
    EXPECT_EQ(readAll(path), fixtureBytes);
    // Changing only the folder must leave the other three keys as the fixture had them, checked
    // through QSettings below.
    config.save({bookmark, QStringLiteral("Elsewhere")});
    const QJsonObject read = readByEarlierVersion(path);
    // Four keys both before and after: the save neither adds nor drops any.
    EXPECT_EQ(read.size(), stored.size());
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (it.key() != kPreferencesKey) {
            EXPECT_EQ(read.value(it.key()).toString(), QString::fromUtf8(it.value())) << it.key().toStdString();
        }
    }
    EXPECT_EQ(preferencesInAFreshProcess(path), (UserPreferences{bookmark, QStringLiteral("Elsewhere")}.toJson()));
}

// The file is read once: keys another writer put there before are kept (as text, the one form
// this store writes), while a change made to the file during the run is replaced by the next save.
TEST(SettingsStore, KeysOfOtherWritersAreKeptAsTextAndTheFileIsReadOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Mossbridge.conf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // "list" holds a comma, which QSettings reads as a list, and "rect" is a non-text value;
        // the key in [Section] is read as "Section/key".
        file.write("[General]\ntheirs=2\nlist=a, b\nrect=@Rect(1 2 3 4)\n\n[Section]\nkey=\"in a section; kept\"\n");
    }
    UserDefaults defaults(path);
    EXPECT_EQ(defaults.data(QStringLiteral("theirs")), QByteArray("2"));
    // A value QSettings reads as a list is not text, so the store reports no value for it.
    EXPECT_FALSE(defaults.data(QStringLiteral("list")).has_value());
    defaults.setData(QStringLiteral("ours"), "1");
    // Only text values survive the save: "list" and "rect" are not in the file afterwards, while
    // "theirs" and the sectioned key are.
    const QJsonObject kept {{QStringLiteral("ours"), QStringLiteral("1")}, {QStringLiteral("theirs"), QStringLiteral("2")},
        {QStringLiteral("Section/key"), QStringLiteral("in a section; kept")}};
    EXPECT_EQ(readByEarlierVersion(path), kept);

    // A separate process adds "later" while this store is open; since the store read the file only
    // once, it never sees the key, and the next save drops it.
    runProbe({QStringLiteral("write"), path, QStringLiteral(R"({"later":"3"})")});
    EXPECT_FALSE(defaults.data(QStringLiteral("later")).has_value());
    defaults.setData(QStringLiteral("ours"), "1");
    EXPECT_EQ(readByEarlierVersion(path), kept);
}

// The user's vault and folder, and a short history, in a store of their own.
class FailedSaveTest : public ::testing::Test {
protected:
    // Saves preferences and one history entry to disk first, so each test starts with a known file
    // and a known history text to compare against after a failure.
    void SetUp() override
    {
        StdoutCapture quiet;
        config.save(preferences);
        history.add(historyItem(QStringLiteral("Earlier chat")));
        // flush() waits for the history write; without it, oldBytes could be read before the entry
        // reached the file.
        history.flush(); // the history reaches the disk on a thread of its own
        oldBytes = readAll(path);
        ASSERT_FALSE(oldBytes.isEmpty());
        oldHistory = readByEarlierVersion(path).value(kHistoryKey).toString();
        ASSERT_TRUE(oldHistory.contains(QStringLiteral("Earlier chat")));
    }

    // In the child: an export whose history entry makes the file larger than the disk allows.
    QJsonObject addLargeEntry()
    {
        StdoutCapture quiet;
        testsupport::LogRecorder log;
        // A 9216-character title alone exceeds the 1024 bytes of headroom the tests allow over the
        // old file's size, so the history save must fail.
        history.add(historyItem(QString(9 * 1024, QLatin1Char('T'))));
        history.flush();
        // The report goes back as JSON: the logged error lines, how many entries the manager
        // holds, and whether the in-memory store has the large title.
        const QStringList lines = testsupport::deliveredLogLines(log);
        return {
            {QStringLiteral("errors"), QJsonArray::fromStringList(lines.filter(QStringLiteral("[ERR] ")))},
            {QStringLiteral("inMemory"), history.history().size()},
            {QStringLiteral("storeHasIt"),
                QString::fromUtf8(defaults.data(kHistoryKey).value_or(QByteArray())).contains(QStringLiteral("TTTT"))},
        };
    }

    // The old file is still there to the byte, and a fresh process reads the old settings.
    void expectOldFileIntact()
    {
        // Compared byte for byte with the file as it stood after SetUp.
        EXPECT_EQ(readAll(path), oldBytes);
        EXPECT_EQ(preferencesInAFreshProcess(path), preferences.toJson());
        EXPECT_EQ(readByEarlierVersion(path).value(kHistoryKey).toString(), oldHistory);
    }

    // Members initialise in declaration order: path needs dir, defaults needs path, config needs
    // defaults and history needs both, so this order must stay.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Mossbridge.conf"));
    UserDefaults defaults{path};
    ConfigManager config{defaults};
    ExportHistoryManager history{defaults, config};
    UserPreferences preferences{QByteArray(R"({"path":"/home/u/Vault","device":1,"inode":2})"), QStringLiteral("Chats")};
    QByteArray oldBytes;
    QString oldHistory;
};

TEST_F(FailedSaveTest, TheOldFileStaysTheFailureIsLoggedAndTheChangeIsSavedLater)
{
    const QString expectedError = QStringLiteral("[ERR] Could not save the setting \"MossbridgeExportHistory\": "
                                                 "Could not write \"%1\": File too large")
                                      .arg(path);
    const auto failed = runInChild([&] {
        // The limit is set inside the child, so the parent process and its later probe runs can
        // still write freely.
        testsupport::limitFileSize(oldBytes.size() + 1024);
        return addLargeEntry();
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(testsupport::sortedStrings(failed->value(QStringLiteral("errors"))), QStringList{expectedError});
    // The run goes on with the change.
    EXPECT_EQ(failed->value(QStringLiteral("inMemory")).toInt(), 2);
    EXPECT_TRUE(failed->value(QStringLiteral("storeHasIt")).toBool());
    expectOldFileIntact();
    // Hidden files are listed too, so a temporary file left by the failed save would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Mossbridge.conf")});

    // Once there is room again, the next save of anything writes the earlier change too.
    const auto later = runInChild([&] {
        // This child first repeats the failing add under the limit, then lifts the limit and saves
        // something else.
        testsupport::limitFileSize(oldBytes.size() + 1024);
        QJsonObject report = addLargeEntry();
        testsupport::liftFileSizeLimit();
        config.save({preferences.vaultBookmark, QStringLiteral("Elsewhere")});
        return report;
    });
    ASSERT_TRUE(later);
    EXPECT_EQ(testsupport::sortedStrings(later->value(QStringLiteral("errors"))), QStringList{expectedError});
    // The preferences save also wrote the history entry that failed before.
    EXPECT_TRUE(readByEarlierVersion(path).value(kHistoryKey).toString().contains(QString(9 * 1024, QLatin1Char('T'))));
    EXPECT_TRUE(preferencesInAFreshProcess(path).contains("\"destinationFolder\":\"Elsewhere\""));
}

TEST_F(FailedSaveTest, OnAFullDiskTheSettingsFileIsNeverCut)
{
    // Skipped rather than failed, because the tmpfs cannot be set up without the needed rights.
    if (!testsupport::canMountTmpfs()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // The folder gets a tmpfs of its own in the child; the store's file moves onto it first.
    const auto report = runInChild([&] {
        // A 64 KiB tmpfs over the folder with the settings file copied onto it and only 8192 bytes
        // left free; a filler file takes the rest, which is why "filler" appears in the listing
        // below.
        if (const auto error = testsupport::mountFullTmpfs(dir.path(), 64 * 1024, {{QStringLiteral("Mossbridge.conf"), oldBytes}}, 8192)) {
            return QJsonObject{{QStringLiteral("setup"), *error}};
        }
        QJsonObject result = addLargeEntry();
        // Read in the child, where the tmpfs is mounted, since that is where the save happened.
        result[QStringLiteral("oldKept")] = readAll(path) == oldBytes;
        result[QStringLiteral("entries")] = QJsonArray::fromStringList(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
        return result;
    });
    ASSERT_TRUE(report);
    ASSERT_FALSE(report->contains(QStringLiteral("setup"))) << report->value(QStringLiteral("setup")).toString().toStdString();
    EXPECT_EQ(testsupport::sortedStrings(report->value(QStringLiteral("errors"))),
        QStringList{QStringLiteral("[ERR] Could not save the setting \"MossbridgeExportHistory\": "
                                  "Could not write \"%1\": No space left on device")
                       .arg(path)});
    EXPECT_TRUE(report->value(QStringLiteral("oldKept")).toBool());
    // Only the settings file and the filler remain: the failed save left no partial or temporary
    // file on the full disk.
    EXPECT_EQ(testsupport::sortedStrings(report->value(QStringLiteral("entries"))),
        (QStringList{QStringLiteral("Mossbridge.conf"), QStringLiteral("filler")}));
}

} // namespace
