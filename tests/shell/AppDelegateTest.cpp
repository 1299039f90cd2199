/*
 * Launch-level tests of the application delegate, run through ShellFixture, whose launch,
 * TearDown, configureVault, recorded onboarding requests and captured log they use throughout.
 * They cover which window the first launch shows, how the status menu mirrors the export history
 * and short-lived status lines, the sweep of files left by interrupted saves, window icons, which
 * requests may end the program, where menu commands lead, and the actions bound to no menu.
 * Table-driven cases call TearDown before each launch so every case starts with a fresh delegate.
 * Checks poll through testsupport because the shell updates asynchronously.
 */
#include "ShellFixture.h"

#include "core/StorageKeys.h"
#include "export/ExportController.h"
#include "platform/Application.h"
#include "platform/DesktopIntegration.h"
#include "shell/MainWindow.h"
#include "shell/KeyEquivalentMonitor.h"
#include "platform/UpdateCheckResult.h"
#include "shell/StatusMenu.h"
#include "ui/OnboardingWindowManager.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QSystemTrayIcon>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Builds a history record dated minutesAgo minutes before now, for example 3 gives a timestamp 180
// seconds back; a failed record gets the vault name Unknown and an error message.
ExportHistoryItem exported(const QString& title, bool success, qint64 minutesAgo)
{
    ExportHistoryItem item;
    item.title = title;
    item.finalPath = QStringLiteral("Inbox/") + title + QStringLiteral(".md");
    item.vaultName = success ? QStringLiteral("Notes") : QStringLiteral("Unknown");
    item.timestamp = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    item.success = success;
    if (!success) {
        item.errorMessage = QStringLiteral("Export failed");
    }
    return item;
}

// Flattens a menu to its entry texts, with each separator written as "---" so positions can be
// found by text; a null menu gives an empty list.
QStringList entryTexts(const QMenu* menu)
{
    QStringList texts;
    if (menu != nullptr) {
        for (const QAction* action : menu->actions()) {
            texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
        }
    }
    return texts;
}

// The entries between the first two separators: the recent exports.
QStringList recentEntries(const QMenu* menu)
{
    const QStringList texts = entryTexts(menu);
    const qsizetype first = texts.indexOf(QStringLiteral("---"));
    const qsizetype second = texts.indexOf(QStringLiteral("---"), first + 1);
    // Empty if either separator is missing. Example: A, ---, B, C, ---, D gives first 1 and second
    // 4, so mid(2, 2) returns B and C.
    return first < 0 || second < 0 ? QStringList() : texts.mid(first + 1, second - first - 1);
}

} // namespace

using AppDelegateLaunch = ShellFixture;

TEST_F(AppDelegateLaunch, TheFirstWindowDependsOnTheVaultAndOnEarlierLaunches)
{
    // Onboarding is expected whenever no vault is configured; the main window only on a first
    // launch that already has one.
    const struct {
        const char* name;
        bool vault;
        bool launchedBefore;
        bool onboarding;
        bool mainWindow;
    } cases[] = {
        {"first launch, no vault", false, false, true, false},
        {"first launch with a vault", true, false, false, true},
        {"later launch with a vault", true, true, false, false},
        {"later launch, vault gone", false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case drops the previous delegate, erases the stored preferences and the launch
        // flag, and reloads the configuration, so nothing carries over from the case before.
        TearDown();
        UserDefaults::standard().remove(QStringLiteral("UserPreferences"));
        UserDefaults::standard().remove(QStringLiteral("HasLaunchedBefore"));
        ConfigManager::shared().reload();
        onboardingRequests_.clear();
        if (c.vault) {
            configureVault();
        }
        if (c.launchedBefore) {
            UserDefaults::standard().setBool(QStringLiteral("HasLaunchedBefore"), true);
        }
        AppDelegate& delegate = launch();
        if (c.mainWindow) {
            // It appears 0.1 s after it is asked for.
            EXPECT_TRUE(testsupport::waitUntil([&] { return delegate.mainWindow()->isVisible(); }));
        } else {
            // Without an expected main window there is nothing to wait for, so events run for a
            // fixed 300 ms, longer than the 0.1 s delay, and a late window would still be caught.
            testsupport::processEventsFor(300ms);
        }
        // (Counted, not compared as lists: Qt compares two empty lists through memcmp on null.)
        ASSERT_EQ(onboardingRequests_.size(), c.onboarding ? 1 : 0);
        if (c.onboarding) {
            EXPECT_EQ(onboardingRequests_.first(), OnboardingMode::onboarding);
        }
        EXPECT_EQ(delegate.mainWindow()->isVisible(), c.mainWindow);
        // The activation policy follows the main window: regular while it is shown, accessory
        // otherwise.
        EXPECT_EQ(Application::activationPolicy(), c.mainWindow ? ActivationPolicy::regular : ActivationPolicy::accessory);
        // Every launch, first or later, leaves the launch flag set.
        EXPECT_TRUE(UserDefaults::standard().boolValue(QStringLiteral("HasLaunchedBefore")));
        EXPECT_TRUE(logText().startsWith(QStringLiteral("[")));
        EXPECT_TRUE(logText().contains(QStringLiteral("] Waiting for extension communication...\n")));
        delegate.closeMainWindow();
    }
}

TEST_F(AppDelegateLaunch, TheMenuFollowsTheHistoryAndTheStatusLineLastsUntilItsNextChange)
{
    configureVault(QStringLiteral("Work Notes"));
    ExportHistoryManager::shared().clear();
    AppDelegate& delegate = launch();
    // With an empty history the recent section holds a placeholder, and the first menu entry names
    // the configured vault.
    ASSERT_TRUE(testsupport::waitUntil([&] { return recentEntries(delegate.statusMenu()) == QStringList {"  (No exports yet)"}; }));
    EXPECT_EQ(entryTexts(delegate.statusMenu()).first(), QStringLiteral("Vault: Work Notes"));

    // Only failed exports: still nothing to open.
    ExportHistoryManager::shared().add(exported(QStringLiteral("Broken"), false, 1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return recentEntries(delegate.statusMenu()) == QStringList {"  (No exports yet)"}; }));

    // Chat i is dated 100 - i minutes ago, so Chat 7 (93 minutes) is the newest and Chat 1 (99
    // minutes) the oldest; only the newest five are listed, newest first.
    for (int i = 1; i <= 7; ++i) {
        ExportHistoryManager::shared().add(exported(QStringLiteral("Chat %1").arg(i), true, 100 - i));
    }
    const QStringList newestFive {"  \u2192 Chat 7", "  \u2192 Chat 6", "  \u2192 Chat 5", "  \u2192 Chat 4", "  \u2192 Chat 3"};
    // On failure, the whole menu is printed with its entries joined by '|'.
    ASSERT_TRUE(testsupport::waitUntil([&] { return recentEntries(delegate.statusMenu()) == newestFive; }))
        << entryTexts(delegate.statusMenu()).join(u'|').toStdString();

    // The export controller's status line replaces the vault entry, from any thread...
    std::thread worker([&delegate] { delegate.updateStatus(QStringLiteral("Exporting: scrolling to the top...")); });
    // Joining first guarantees the call from the other thread has returned before the menu is
    // polled.
    worker.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return entryTexts(delegate.statusMenu()).first() == QStringLiteral("Exporting: scrolling to the top..."); }));
    // ... until the next change of the history puts the vault back.
    ExportHistoryManager::shared().add(exported(QStringLiteral("Chat 8"), true, 0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return entryTexts(delegate.statusMenu()).first() == QStringLiteral("Vault: Work Notes"); }));
    EXPECT_EQ(recentEntries(delegate.statusMenu()).first(), QStringLiteral("  \u2192 Chat 8"));
    // The tray icon's context menu is this same menu object.
    EXPECT_EQ(delegate.statusItem()->contextMenu(), delegate.statusMenu());

    // Clearing the history (the main window's Clear) empties the recent exports too.
    ExportHistoryManager::shared().clear();
    ASSERT_TRUE(testsupport::waitUntil([&] { return recentEntries(delegate.statusMenu()) == QStringList {"  (No exports yet)"}; }));
}

// What an earlier run that was killed left in the destination folder and beside the settings file
// goes at the next start, named in one line; the user's own files stay. A clean start says nothing.
TEST_F(AppDelegateLaunch, AStartRemovesWhatAnInterruptedSaveLeftAndSaysSoOnce)
{
    const QString inbox = configureVault() + QStringLiteral("/Mossbridge Inbox");
    // The leftovers and the user's files differ only by name and sit in the same two folders, so
    // the sweep has to tell them apart by name alone.
    ASSERT_TRUE(QDir().mkpath(inbox + QStringLiteral("/.mossbridge-staging-qzxkfa/assets")));
    const QString settingsFolder = settingsDir_.path();
    const QStringList leftovers {
        inbox + QStringLiteral("/.mossbridge-staging-qzxkfa"),
        inbox + QStringLiteral("/.Chat.md.abcdef"),
        settingsFolder + QStringLiteral("/.Mossbridge.conf.ghijkl"),
    };
    const QStringList users {
        inbox + QStringLiteral("/Chat.md"),
        inbox + QStringLiteral("/.notes.backup"),
        settingsFolder + QStringLiteral("/.Mossbridge.conf.lock"),
    };
    // The staging folder already exists through mkpath, so only the other paths are created as
    // one-byte files.
    for (const QString& path : leftovers.mid(1) + users) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    }
    // From an earlier run.
    const timespec earlier {QDateTime::currentDateTimeUtc().addSecs(-120).toSecsSinceEpoch(), 0};
    const timespec times[2] {earlier, earlier};
    for (const QString& path : leftovers + users) {
        // Access and modification times both move two minutes back; utimensat returns 0 on
        // success, and the path is printed otherwise.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
    }

    // The first launch must find and name the leftovers; the second finds none, since the first
    // deleted them, and must log nothing.
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "a clean start" : "after a crash");
        const QString line = QStringLiteral("[INFO] Removed what interrupted saves left behind: ");
        launch();
        if (clean) {
            testsupport::processEventsFor(300ms);
            EXPECT_FALSE(logText().contains(line));
        } else {
            // The destination folder's by name, then the settings folder's.
            const QStringList named {leftovers[1], leftovers[0], leftovers[2]};
            ASSERT_TRUE(waitForLog(line + named.join(QStringLiteral(", ")) + QLatin1Char('\n'))) << logText().toStdString();
            // The summary appears exactly once, however many leftovers there are.
            EXPECT_EQ(logText().count(line), 1);
        }
        TearDown(); // waits for the sweep
        for (const QString& path : leftovers) {
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        }
        for (const QString& path : users) {
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        }
    }
}

TEST_F(AppDelegateLaunch, EveryWindowCarriesTheLogoAsItsIcon)
{
    AppDelegate& delegate = launch();
    // The reference image is the icon resource drawn at 32 by 32. Its centre must not be
    // transparent, so a blank pixmap cannot match the windows' icons by accident.
    const QImage logo = QIcon(QString::fromLatin1(DesktopIntegration::iconResource)).pixmap(32, 32).toImage();
    ASSERT_FALSE(logo.isNull());
    ASSERT_GT(logo.pixelColor(16, 16).alpha(), 0);
    const std::pair<const char*, QIcon> windows[] = {
        {"main window", delegate.mainWindow()->icon()},
        {"activity log", delegate.logWindow()->windowIcon()},
    };
    for (const auto& [name, icon] : windows) {
        EXPECT_EQ(icon.pixmap(32, 32).toImage(), logo) << name;
    }
}

TEST_F(AppDelegateLaunch, UpdateStatusBeforeAnyMenuDoesNothing)
{
    // The delegate is constructed but never launched, so no menu exists yet; updateStatus must
    // neither fail nor build one.
    AppDelegate delegate(options());
    delegate.updateStatus(QStringLiteral("Ready"));
    testsupport::processEventsFor(20ms);
    EXPECT_EQ(delegate.statusMenu(), nullptr);
}

TEST_F(AppDelegateLaunch, OnlyTheQuitItemCtrlQOrTheOnboardingCloseRuleEndTheProgram)
{
    configureVault();
    UserDefaults::standard().setBool(QStringLiteral("HasLaunchedBefore"), true);
    // Only the quit item, Ctrl+Q and the onboarding close rule may end the event loop. A toolkit
    // quit and Ctrl+W must be refused, and then the main window is hidden and the policy returns
    // to accessory.
    const struct {
        const char* name;
        std::function<void(AppDelegate&)> request;
        bool terminates;
    } cases[] = {
        {"the quit item", [](AppDelegate& d) { d.quitFromMenu(); }, true},
        {"Ctrl+Q", [](AppDelegate& d) { d.keyEventMonitor()->handleKey(Qt::Key_Q, true); }, true},
        {"a toolkit quit", [](AppDelegate&) { QCoreApplication::quit(); }, false},
        {"Ctrl+W on the main window", [](AppDelegate& d) { d.keyEventMonitor()->handleKey(Qt::Key_W, true); }, false},
        {"the onboarding close rule", [](AppDelegate&) { Q_EMIT OnboardingWindowManager::shared().quitRequested(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        AppDelegate& delegate = launch();
        delegate.openMainWindow();
        ASSERT_TRUE(testsupport::waitUntil([&] { return delegate.mainWindow()->isVisible(); }));
        delegate.mainWindow()->requestActivate();
        ASSERT_TRUE(testsupport::waitUntil([&] { return QGuiApplication::focusWindow() == delegate.mainWindow(); }));

        // Both timers belong to this case: a refusal timer left over from a request granted at
        // once would otherwise end a later case's loop.
        QObject caseScope;
        // The request runs once exec has started the loop; exec returns 0 when the request ends
        // the program, and 99 from the fallback timer after 1.5 s when it does not.
        QTimer::singleShot(0, &caseScope, [&] { c.request(delegate); });
        QTimer::singleShot(1500, &caseScope, [] { QCoreApplication::exit(99); }); // the request was refused
        const int status = QCoreApplication::exec();
        EXPECT_EQ(status, c.terminates ? 0 : 99);
        if (!c.terminates) {
            EXPECT_FALSE(delegate.mainWindow()->isVisible());
            EXPECT_EQ(Application::activationPolicy(), ActivationPolicy::accessory);
        }
        // A granted request does not leave the next one allowed.
        if (c.terminates) {
            // A plain quit right after a granted request must be refused again, so the fallback's
            // 99 is expected here too.
            QObject afterScope;
            QTimer::singleShot(0, &afterScope, [] { QCoreApplication::quit(); });
            QTimer::singleShot(300, &afterScope, [] { QCoreApplication::exit(99); });
            EXPECT_EQ(QCoreApplication::exec(), 99);
        }
    }
}

namespace {

// Returns the first action whose text matches exactly, or null when none does.
QAction* entry(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}
} // namespace

TEST_F(AppDelegateLaunch, MenuCommandsReachTheirWindowsPagesAndTheUpdateCheck)
{
    UrlRecorder browser;
    // https addresses go to the recorder instead of a browser; the handler is removed at the end
    // of the test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    configureVault();
    UserDefaults::standard().setBool(QStringLiteral("HasLaunchedBefore"), true);
    const struct {
        const char* name;
        QString feedbackAddress;
        QList<QUrl> opened;
    } feedbackCases[] = {
        {"a feedback form address", QStringLiteral("https://mossbridge.example/feedback"), {QUrl(QStringLiteral("https://mossbridge.example/feedback"))}},
        {"no address in this build", QString(), {}},
        {"an address that is not one", QStringLiteral("not an address"), {}},
    };
    for (const auto& c : feedbackCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        browser.opened.clear();
        AppDelegate::Options o = options();
        o.feedbackFormAddress = c.feedbackAddress;
        QList<UpdateCheckResult::Kind> updateResults;
        // Update results are recorded by kind instead of being shown to the user.
        o.presentUpdateResult = [&updateResults](const UpdateCheckResult& result) { updateResults.append(result.kind); };
        AppDelegate& delegate = launch(o);

        entry(delegate.statusMenu(), QStringLiteral("Send Feedback..."))->trigger();
        testsupport::processEventsFor(20ms);
        EXPECT_EQ(browser.opened, c.opened);

        entry(delegate.statusMenu(), QStringLiteral("Change Vault..."))->trigger();
        ASSERT_EQ(onboardingRequests_.size(), 1);
        // takeFirst also empties the list, so later cases start counting from zero.
        EXPECT_EQ(onboardingRequests_.takeFirst(), OnboardingMode::settings);

        entry(delegate.statusMenu(), QStringLiteral("Check for Updates..."))->trigger();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !updateResults.isEmpty(); }));
        EXPECT_EQ(updateResults.first(), UpdateCheckResult::Kind::noFeed); // this build has no feed address

        entry(delegate.statusMenu(), QStringLiteral("Export History..."))->trigger();
        EXPECT_TRUE(testsupport::waitUntil([&] { return delegate.mainWindow()->isVisible(); }));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}


TEST_F(AppDelegateLaunch, TheActionsNoMenuBindsShowTheLogAndForgetTheStoredPreferences)
{
    configureVault();
    UserDefaults::standard().setBool(QStringLiteral("HasLaunchedBefore"), true);
    AppDelegate& delegate = launch();
    ASSERT_FALSE(delegate.logWindow()->isVisible());
    delegate.openLogWindow();
    EXPECT_TRUE(delegate.logWindow()->isVisible());

    // configureVault has stored preferences. The reset removes them from the defaults in memory
    // and from the settings file on disk, while the vault location stays.
    ASSERT_TRUE(UserDefaults::standard().data(StorageKeys::userPreferences).has_value());
    delegate.resetOnboardingDebug();
    EXPECT_FALSE(UserDefaults::standard().data(StorageKeys::userPreferences).has_value());
    EXPECT_FALSE(QSettings(UserDefaults::standard().filePath(), QSettings::IniFormat).contains(StorageKeys::userPreferences));
    EXPECT_TRUE(VaultManager().getVaultURL().has_value()); // nothing else changes in memory
}

TEST_F(AppDelegateLaunch, CtrlWOnTheOnboardingWindowFollowsItsCloseRuleThroughTheQuitPolicy)
{
    const struct {
        const char* name;
        OnboardingMode mode;
        bool terminates;
    } cases[] = {
        {"onboarding without a vault quits", OnboardingMode::onboarding, true},
        {"settings closes and the program goes on", OnboardingMode::settings, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        AppDelegate::Options o = options();
        o.showOnboardingWindow = {}; // the real onboarding window
        AppDelegate& delegate = launch(o);
        delegate.showOnboarding(c.mode);
        // Ctrl+W is sent only after the onboarding window is both visible and focused.
        ASSERT_TRUE(testsupport::waitUntil([] {
            QWindow* window = OnboardingWindowManager::shared().window();
            return window != nullptr && window->isVisible() && QGuiApplication::focusWindow() == window;
        }));
        QTimer::singleShot(0, [&] { delegate.keyEventMonitor()->handleKey(Qt::Key_W, true); });
        // As in the quit tests, 99 means the request did not end the program within 1.5 s.
        QTimer::singleShot(1500, [] { QCoreApplication::exit(99); });
        EXPECT_EQ(QCoreApplication::exec(), c.terminates ? 0 : 99);
        if (!c.terminates) {
            // In settings mode the window is closed and the manager holds no window any more.
            EXPECT_EQ(OnboardingWindowManager::shared().window(), nullptr);
        }
        // Closing the window and processing events keeps a window from the previous case out of
        // the next one.
        OnboardingWindowManager::shared().close();
        testsupport::processEventsFor(20ms);
    }
}
