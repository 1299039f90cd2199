/*
 * Wires the tray program together at launch and takes it apart at exit.
 * applicationDidFinishLaunching builds the tray item, the log window and the main window. It then
 * starts a startup sweep thread, links the export controller and the WebSocket server to each
 * other, and adds a D-Bus status observer, a key monitor, notifications with a tap handler, and
 * the first window. Many closures handed to other objects capture this, so they rely on the
 * delegate outliving them. eventFilter turns the toolkit's Quit event into hiding the main window.
 * shutdown stops work in a fixed order and runs once, whether called directly or from the
 * destructor.
 */
#include "shell/AppDelegate.h"

#include "core/ActivityLog.h"
#include "core/AppState.h"
#include "core/Dispatch.h"
#include "core/LeftoverFiles.h"
#include "core/StorageKeys.h"
#include "export/ExportController.h"
#include "export/ExportSessionState.h"
#include "export/MessageDispatcher.h"
#include "link/ChunkAssembler.h"
#include "link/WebSocketServer.h"
#include "platform/Application.h"
#include "platform/ApplicationLauncher.h"
#include "platform/BrowserFinder.h"
#include "platform/DesktopIntegration.h"
#include "platform/DesktopNotifications.h"
#include "platform/SingleInstance.h"
#include "platform/UpdateCheckResult.h"
#include "platform/Updater.h"
#include "platform/Workspace.h"
#include "shell/ActivityLogWindow.h"
#include "shell/KeyEquivalentMonitor.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarIcon.h"
#include "shell/NotificationTapHandler.h"
#include "shell/StatusMenu.h"
#include "shell/StatusSignalObserver.h"
#include "storage/AppConfig.h"
#include "storage/ConfigManager.h"
#include "storage/ExportHistoryManager.h"
#include "storage/StartupSweep.h"
#include "storage/UserDefaults.h"
#include "storage/VaultManager.h"
#include "ui/OnboardingWindowManager.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {
// The pause, in milliseconds, that openMainWindow and checkForUpdatesAndActivate leave between
// raising the program and showing the window or starting the check.
constexpr int activationDelayMs = 100;

// Every activity-log line also goes to standard error, where the journal collects it.
void writeToStandardError(const QString& line)
{
    // Each line is encoded as UTF-8, written as raw bytes and flushed at once, so nothing waits in
    // a buffer if the process ends.
    const QByteArray text = line.toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}
} // namespace

// Delegates with default Options, so port 53122, URL scheme registration on, and the build-time
// feed and feedback addresses.
AppDelegate::AppDelegate()
    : AppDelegate(Options {})
{
}

AppDelegate::AppDelegate(Options options)
    : options_(std::move(options))
{
    // The default is filled in here, so the desktop entry written later names the running binary
    // unless the caller chose another.
    if (options_.executablePath.isEmpty()) {
        options_.executablePath = QCoreApplication::applicationFilePath();
    }
}

// shutdown is a no-op if it already ran. The log sink is cleared next because it captures this and
// logWindow_. The event filters come off the application object, which may outlive the delegate.
AppDelegate::~AppDelegate()
{
    shutdown();
    ActivityLog::shared().setSink({});
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
        if (keyEventMonitor_ != nullptr) {
            app->removeEventFilter(keyEventMonitor_);
        }
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Closing the last window must not end a program that lives in the tray.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Every window carries the program's icon (on Wayland the compositor takes the entry's).
    QGuiApplication::setWindowIcon(QIcon(QString::fromLatin1(DesktopIntegration::iconResource)));
    // A toolkit's quit request passes the quit policy.
    QCoreApplication::instance()->installEventFilter(this);
    // The onboarding window's quit request takes the same path as the tray menu's quit item.
    connect(&OnboardingWindowManager::shared(), &OnboardingWindowManager::quitRequested, this, &AppDelegate::quitFromMenu);

    setupStatusItem();
    setupLogWindow();
    setupMainWindow();

    // Before the server lets an export of this run begin; the disk is left to a thread of its own.
    // The start is read from the files' own clock, so this run's first saves are never taken
    // for leftovers.
    startupSweep_ = std::thread([sweep = StartupSweep(ConfigManager::shared(), UserDefaults::standard(),
                                     LeftoverFiles::fileClockNow())] { sweep.run(); });

    // The controller gets the server's dispatcher, and the server gets the controller's pointer
    // back. start comes only after both links exist, so no message arrives at a half-wired pair.
    ConfigManager& config = ConfigManager::shared();
    controller_ = std::make_unique<ExportController>(this,
        ExportServices {ExportHistoryManager::shared(), ChunkAssembler::shared(), VaultManager(config), VaultWriter(config)},
        options_.timings);
    webSocketServer_ = std::make_unique<WebSocketServer>(options_.port, &controller_->dispatcher());
    controller_->setWebSocketServer(webSocketServer_.get());
    webSocketServer_->start();

    // Tab URL changes seen on the session bus are copied into the export state, where a later
    // export can read them.
    statusObserver_ = new StatusSignalObserver(QDBusConnection::sessionBus(), this);
    connect(statusObserver_, &StatusSignalObserver::lastActiveTabURLChanged, this, [this](const QString& url) {
        controller_->state().setLastActiveTabURL(url);
    });

    // logWindow and mainWindow dereference members built by the setup calls above, so this block
    // must stay after them.
    KeyEquivalentMonitor::Targets targets;
    targets.isOnboardingKeyWindow = [] { return OnboardingWindowManager::shared().isOnboardingKeyWindow(); };
    targets.closeOnboardingWindow = [] { OnboardingWindowManager::shared().handleCloseShortcut(); };
    targets.logWindow = [this] { return logWindow_->windowHandle(); };
    targets.mainWindow = [this]() -> QWindow* { return mainWindow_.get(); };
    targets.hideMainWindow = [this] { closeMainWindow(); };
    targets.quit = [this] { quitFromMenu(); };
    keyEventMonitor_ = new KeyEquivalentMonitor(std::move(targets), this);
    // Installed on the application object, so it sees key events for every window.
    QCoreApplication::instance()->installEventFilter(keyEventMonitor_);

    notifications_ = new DesktopNotifications(QStringLiteral("Mossbridge"), QDBusConnection::sessionBus(), this);
    connect(notifications_, &DesktopNotifications::activated, this, &AppDelegate::handleNotificationResponse);
    // sendToExtension checks the server pointer, because a tap can arrive after shutdown has run.
    // activateBrowser's false result is dropped.
    NotificationTapHandler::Actions tapActions;
    tapActions.openViaUrlScheme = [this](const QString& vault, const QString& file) { openViaUrlScheme(vault, file); };
    tapActions.openUrl = [](const QUrl& url) { return Workspace::openUrl(url); };
    tapActions.openFile = [](const QString& path) { NotificationTapHandler::openFileInObsidian(path); };
    tapActions.sendToExtension = [this](const QByteArray& message) {
        if (webSocketServer_) {
            webSocketServer_->send(message);
        }
    };
    tapActions.activateBrowser = [] {
        ApplicationLauncher::activateRunningApplication(BrowserFinder::windowClasses());
    };
    tapHandler_ = std::make_unique<NotificationTapHandler>(std::move(tapActions));
    // Must follow the creation of notifications_, which it dereferences without a check.
    requestNotificationAuthorization();

    // With no vault, onboarding opens. With a vault on the first launch, the main window opens.
    // Otherwise only the tray item appears. The flag is set on every launch, so a first launch
    // that went to onboarding never auto-opens the main window later.
    if (!VaultManager().getVaultURL()) {
        openOnboardingWindow();
    } else if (!UserDefaults::standard().boolValue(QString(StorageKeys::hasLaunchedBefore))) {
        openMainWindow();
    }
    UserDefaults::standard().setBool(QString(StorageKeys::hasLaunchedBefore), true);

    // Last, because it only starts background work and nothing else in the launch depends on it.
    if (options_.registerURLScheme) {
        ensureURLSchemeDefaultHandler();
    }
}

// When runsAlone is set, nothing is connected. Later launches and links then reach separate
// processes, and the log says so with the given reason.
void AppDelegate::attachSingleInstance(SingleInstance& instance, bool runsAlone, const QString& aloneReason)
{
    if (runsAlone) {
        appendLog(QStringLiteral("[WARN] Running without the single-instance service (") + aloneReason
            + QStringLiteral("); later launches and links start programs of their own."));
        return;
    }
    connect(&instance, &SingleInstance::openRequested, this, &AppDelegate::applicationOpenURLs);
    // A launch of the running program without links opens the main window.
    connect(&instance, &SingleInstance::activateRequested, this, &AppDelegate::openMainWindow);
}

// The order matters. The controller finishes its writing before the server stops, so no new export
// starts mid-shutdown. The history flush runs only if the launch built a controller. The sweep
// thread is joined last; destroying a still-joinable std::thread would call std::terminate.
void AppDelegate::shutdown()
{
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    if (controller_) {
        // Waits for background work, so a note being written is finished, not cut off.
        controller_->shutdown();
    }
    if (webSocketServer_) {
        // The delegate is cleared before stop, so the stopping server has no delegate to call back
        // into.
        webSocketServer_->setDelegate(nullptr);
        webSocketServer_->stop();
    }
    if (controller_) {
        ExportHistoryManager::shared().flush(); // no entry is lost at quit
    }
    if (startupSweep_.joinable()) {
        startupSweep_.join();
    }
}

void AppDelegate::setupStatusItem()
{
    statusItem_ = new QSystemTrayIcon(this);
    // Drawn at 18 × 18.
    statusItem_->setIcon(createMenuBarIcon(QSize(18, 18)));
    statusItem_->setToolTip(QStringLiteral("Mossbridge"));
    // A left click opens the same menu as a right click.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // statusMenu_ is checked because a click can in principle arrive before updateMenu has
        // built a menu.
        if (reason == QSystemTrayIcon::Trigger && statusMenu_) {
            statusMenu_->popup(QCursor::pos());
        }
    });
    // The menu is built before show, so the item never appears without one.
    updateMenu();
    // Headless there is no tray to hold the item (the endpoint still serves).
    if (Application::hasWindowSystem()) {
        statusItem_->show();
    }
    // Queued, because add, clear and refreshFileExistence may emit from any thread; the menu is
    // then rebuilt on the delegate's thread.
    connect(&ExportHistoryManager::shared(), &ExportHistoryManager::historyChanged, this,
        &AppDelegate::updateMenu, Qt::QueuedConnection);
    // The subscription also delivers the current history once.
    QTimer::singleShot(0, this, &AppDelegate::updateMenu);
}

// Rebuilds the whole menu on every call, from the current vault and history. Each action captures
// this.
void AppDelegate::updateMenu()
{
    StatusMenu::Actions actions;
    actions.openRecentExport = [this](const ExportHistoryItem& item) { openRecentExport(item); };
    actions.openMainWindow = [this] { openMainWindow(); };
    actions.checkForUpdatesAndActivate = [this] { checkForUpdatesAndActivate(); };
    actions.openFeedbackForm = [this] { openFeedbackForm(); };
    actions.openSettingsWindow = [this] { openSettingsWindow(); };
    actions.quitFromMenu = [this] { quitFromMenu(); };
    // recentSuccessfulExports caps the list at five entries.
    std::unique_ptr<QMenu> menu = StatusMenu::build(VaultManager().getVaultURL(),
        ExportHistoryManager::shared().recentSuccessfulExports(), QCoreApplication::applicationVersion(), actions);
    if (statusItem_ != nullptr) {
        statusItem_->setContextMenu(menu.get());
    }
    // The old menu goes only after the tray holds the new one.
    statusMenu_ = std::move(menu);
}

// Writes into the menu's first action. The next updateMenu replaces the menu, so the text lasts
// only until then.
void AppDelegate::updateStatus(const QString& text)
{
    // text is captured by value, so it outlives the caller when the update is dispatched.
    const auto show = [this, text] {
        if (statusMenu_ && !statusMenu_->actions().isEmpty()) {
            statusMenu_->actions().first()->setText(text);
        }
    };
    // The export controller calls this on the main thread already, having posted it there.
    if (isMainThread()) {
        show();
    } else {
        dispatchMainAsync(show);
    }
}

void AppDelegate::setupLogWindow()
{
    logWindow_ = std::make_unique<ActivityLogWindow>();
    // From here on, every activity-log line goes to standard error and to the window. The window
    // is skipped once logWindow_ is gone.
    ActivityLog::shared().setSink([this](const QString& line) {
        writeToStandardError(line);
        if (logWindow_) {
            logWindow_->appendLine(line);
        }
    });
    // The first line already passes through the sink set just above.
    appendLog(QStringLiteral("Waiting for extension communication..."));
}

void AppDelegate::setupMainWindow()
{
    mainWindow_ = std::make_unique<MainWindow>();
    // Each time the main window becomes key, the history's file-exists flags are checked against
    // the disk again.
    connect(mainWindow_.get(), &MainWindow::becameKey, this,
        [] { ExportHistoryManager::shared().refreshFileExistence(); });
    connect(mainWindow_.get(), &MainWindow::willClose, this,
        [] { Application::setActivationPolicy(ActivationPolicy::accessory); });
}

// The policy changes at once, and the window is shown 100 ms later, centred on its screen's
// available area. For example, with an area of 1920 × 1040 at the origin and an 800 × 600 window,
// QRect::center gives (959, 519), so the window goes to (559, 219).
void AppDelegate::openMainWindow()
{
    Application::setActivationPolicy(ActivationPolicy::regular);
    QTimer::singleShot(activationDelayMs, this, [this] {
        // The delegate may have dropped the window before the timer fires.
        if (!mainWindow_) {
            return;
        }
        mainWindow_->ensureContent();
        if (const QScreen* screen = mainWindow_->screen()) {
            const QRect available = screen->availableGeometry();
            mainWindow_->setPosition(available.center() - QPoint(mainWindow_->width() / 2, mainWindow_->height() / 2));
        }
        mainWindow_->show();
        Application::bringForward(mainWindow_.get());
    });
}

// The window is hidden, not destroyed, so a later openMainWindow reuses it. The accessory policy
// returns the program to the tray only.
void AppDelegate::closeMainWindow()
{
    if (mainWindow_) {
        mainWindow_->hide();
        Application::setActivationPolicy(ActivationPolicy::accessory);
    }
}

void AppDelegate::openLogWindow()
{
    // Relies on setupLogWindow having run; logWindow_ is not checked.
    logWindow_->show();
    Application::bringForward(logWindow_->windowHandle());
}

// An injected showOnboardingWindow replaces the shared manager entirely.
void AppDelegate::showOnboarding(OnboardingMode mode)
{
    if (options_.showOnboardingWindow) {
        options_.showOnboardingWindow(mode);
        return;
    }
    OnboardingWindowManager::shared().show(mode);
}

void AppDelegate::openOnboardingWindow()
{
    showOnboarding(OnboardingMode::onboarding);
}

void AppDelegate::openSettingsWindow()
{
    showOnboarding(OnboardingMode::settings);
}

void AppDelegate::quitFromMenu()
{
    Application::terminateNow();
}

// Only a Quit event aimed at the application object is caught. It hides the main window, and
// returning true with the event ignored keeps the program running. All other events pass on.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        closeMainWindow();
        event->ignore();
        return true;
    }
    return false;
}

void AppDelegate::applicationOpenURLs(const QStringList& urls)
{
    for (const QString& text : urls) {
        if (QUrl(text).scheme() != QStringLiteral("mossbridge")) {
            continue;
        }
        Application::activateIgnoringOtherApps();
        appendLog(QStringLiteral("Launched via URL scheme: ") + text);
    }
}

void AppDelegate::ensureURLSchemeDefaultHandler()
{
    // It runs helper programs; the launch does not wait for them.
    const QString executable = options_.executablePath;
    // The path is copied into the closure, so the background task does not touch options_; its
    // output reaches the activity log.
    dispatchGlobalAsync([executable] {
        DesktopIntegration::ensureURLSchemeDefaultHandler(executable, [](const QString& line) { appendLog(line); });
    });
}

void AppDelegate::openViaUrlScheme(const QString& vaultName, const QString& filePath)
{
    // Always posted, even from the main thread, so the open runs after the current event has
    // finished.
    dispatchMainAsync([vaultName, filePath] { Workspace::openViaUrlScheme(vaultName, filePath); });
}

void AppDelegate::openRecentExport(const ExportHistoryItem& item)
{
    openViaUrlScheme(item.vaultName, item.finalPath);
}

// Returns an error only before the launch has built notifications_. Otherwise it returns nullopt
// at once, and a later refusal only reaches the log.
std::optional<QString> AppDelegate::postNotification(const QString& title, const QString& body, const QVariantMap& userInfo)
{
    if (notifications_ == nullptr) {
        return QStringLiteral("Notifications are not set up yet.");
    }
    // The server answers later; a refusal is logged then, like a failed request.
    notifications_->post(title, body, userInfo, [](const QString& error) {
        appendLog(QStringLiteral("❌ Failed to schedule notification: ") + error);
    });
    return std::nullopt;
}

void AppDelegate::requestNotificationAuthorization()
{
    // The status is logged as its integer value, and any value other than denied is logged as
    // already authorized.
    notifications_->getAuthorizationStatus([](DesktopNotifications::AuthorizationStatus status) {
        appendLog(QStringLiteral("Initial Notification Settings: ") + QString::number(static_cast<int>(status)));
        if (status == DesktopNotifications::AuthorizationStatus::denied) {
            appendLog(QStringLiteral("⚠️ Notifications are denied in System Settings."));
        } else {
            appendLog(QStringLiteral("Notifications already authorized."));
        }
    });
}

void AppDelegate::handleNotificationResponse(const QVariantMap& userInfo)
{
    // Before the launch there is no tap handler, and a click is dropped.
    if (tapHandler_) {
        tapHandler_->handle(userInfo);
    }
}

// Created on first use with the build's feed address and version, parented to this, and reused for
// every later check.
Updater* AppDelegate::updaterController()
{
    if (updaterController_ == nullptr) {
        updaterController_ = new Updater(options_.updateFeedAddress, AppConfig::appVersion(), this);
    }
    return updaterController_;
}

void AppDelegate::checkForUpdatesAndActivate()
{
    // The program is raised first, and the check starts 100 ms later; the answer arrives
    // asynchronously through presentUpdateResult.
    Application::activateIgnoringOtherApps();
    QTimer::singleShot(activationDelayMs, this, [this] {
        updaterController()->checkForUpdates([this](const UpdateCheckResult& result) { presentUpdateResult(result); });
    });
}

// An injected presentUpdateResult replaces the dialog entirely. Otherwise a failed check gets a
// warning icon, and any other kind an information icon.
void AppDelegate::presentUpdateResult(const UpdateCheckResult& result)
{
    if (options_.presentUpdateResult) {
        options_.presentUpdateResult(result);
        return;
    }
    auto* box = new QMessageBox(result.kind == UpdateCheckResult::Kind::failed ? QMessageBox::Warning : QMessageBox::Information,
        result.title(), result.message());
    // The box is non-modal via open and deletes itself on close, so nothing here keeps the
    // pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The release-page button appears only for a newer version with a valid page URL; every other
    // case gets a single Ok.
    if (result.kind == UpdateCheckResult::Kind::newerAvailable && result.releasePage.isValid()) {
        QPushButton* open = box->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        const QUrl page = result.releasePage;
        // The page is copied into the closure. The AcceptRole button opens the page and also
        // closes the box.
        connect(open, &QPushButton::clicked, box, [page] { Workspace::openUrl(page); });
    } else {
        box->addButton(QMessageBox::Ok);
    }
    box->open();
}

void AppDelegate::openFeedbackForm()
{
    // The address must parse strictly and have both a scheme and a host. An empty or malformed
    // address does nothing, with no message.
    const QUrl url(options_.feedbackFormAddress, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
        Workspace::openUrl(url);
    }
}

// With no desktop entry found, nothing happens. The empty file path makes commandFor drop the
// entry's file and URL field codes, so Obsidian starts with no file.
void AppDelegate::launchObsidian()
{
    if (const std::optional<QString> entry = ApplicationLauncher::obsidianDesktopEntry()) {
        ApplicationLauncher::openFile(*entry, QString());
    }
}

void AppDelegate::resetOnboardingDebug()
{
    ConfigManager::shared().removeStoredPreferences();
}
