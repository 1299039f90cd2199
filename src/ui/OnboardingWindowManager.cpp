/*
 * Keeps at most one onboarding window alive through a process-wide instance. show either builds
 * the window or swaps its QML root view and animates the new height, then centres and activates it
 * on a later turn of the event loop. Closing goes through two hooks handed to the window:
 * windowShouldClose applies the close rule to user closes, and windowWillClose clears both
 * pointers and defers deleting the window. isClosing_ marks closes the manager starts itself so
 * the rule lets them through, and tearDown deletes the window outright when the application quits.
 */
#include "ui/OnboardingWindowManager.h"

#include "core/AppState.h"
#include "platform/Application.h"
#include "storage/ConfigManager.h"
#include "storage/VaultManager.h"
#include "ui/OnboardingViewModel.h"
#include "ui/OnboardingWindow.h"
#include "ui/UiModule.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>

namespace {

// This is the length of the height animation in resizeAroundCentre.
constexpr int kResizeDurationMs = 200;

} // namespace

OnboardingWindowManager& OnboardingWindowManager::shared()
{
    // A function-local static is built on the first call and destroyed at program exit, which can
    // come after the application object is gone.
    static OnboardingWindowManager instance;
    return instance;
}

OnboardingWindowManager::OnboardingWindowManager()
{
    // Windows must go while the application still exists; the shared instance outlives it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &OnboardingWindowManager::tearDown);
    }
}

OnboardingWindowManager::~OnboardingWindowManager()
{
    if (QCoreApplication::instance() != nullptr) {
        tearDown();
    }
    // Without the application the window cannot be destroyed safely; the process is ending.
}

int OnboardingWindowManager::heightFor(OnboardingMode mode)
{
    // Any mode other than onboarding gets the settings height, so the result is 560 or 460.
    return mode == OnboardingMode::onboarding ? onboardingHeight : settingsHeight;
}

QQuickWindow* OnboardingWindowManager::window() const
{
    return windowController_.data();
}

QQuickItem* OnboardingWindowManager::rootView() const
{
    return hostingController_.data();
}

QQuickItem* OnboardingWindowManager::makeRootView(OnboardingMode mode) const
{
    // Types are registered before the component is created so that the view's QML can resolve
    // them.
    UiModule::registerTypes();
    QQmlEngine& engine = windowController_->engine();
    QQmlComponent component(&engine, UiModule::viewUrl(QStringLiteral("OnboardingView")));
    // Creation is split so that the settingsForm initial property and the parent item are set
    // before completeCreate finishes the view.
    QObject* object = component.beginCreate(engine.rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    // On a load error the caller gets nullptr, so the window is left with no root view and
    // rootView() returns nullptr.
    if (item == nullptr) {
        qWarning().noquote() << "OnboardingView did not load:" << component.errorString();
        delete object;
        return nullptr;
    }
    // show(OnboardingMode::settings) passes settingsForm true, and onboarding passes false.
    component.setInitialProperties(item, {{QStringLiteral("settingsForm"), mode == OnboardingMode::settings}});
    item->setParentItem(windowController_->contentItem());
    component.completeCreate();
    // The end of the flow closes the window without the close rule; the connection goes with the view.
    if (auto* model = qobject_cast<OnboardingViewModel*>(item->property("viewModel").value<QObject*>())) {
        connect(model, &OnboardingViewModel::onboardingComplete, this, &OnboardingWindowManager::close);
    }
    return item;
}

void OnboardingWindowManager::show(OnboardingMode mode)
{
    // The mode is stored first because windowShouldClose reads it when the user closes the window.
    currentMode_ = mode;
    const int height = heightFor(mode);

    if (windowController_) {
        // The open window switches form: its view starts over, it keeps its place and its
        // width, and takes the new height around its centre.
        windowController_->setRootView(makeRootView(mode));
        // setRootView deletes the previous view, so the pointer is read back from the window and
        // not kept from before.
        hostingController_ = windowController_->rootView();
        // The width stays the same and only the height moves, for example from 560 to 460 when
        // switching to settings.
        resizeAroundCentre(height);
    } else {
        // Both hooks call back into the manager. The first decides whether a user close may go
        // ahead, and the second cleans up after any close.
        auto* window = new OnboardingWindow({
            [this] { return windowShouldClose(); },
            [this] { windowWillClose(); },
        });
        windowController_ = window;
        // The minimum and maximum are pinned to one size, so the user cannot resize the window;
        // onboarding gives 480x560.
        window->fixSize(QSize(windowWidth, height));
        if (QScreen* screen = window->screen()) {
            // The top-left is the screen's available centre minus half the size, so (240, 280) in
            // onboarding form.
            window->setPosition(screen->availableGeometry().center() - QPoint(windowWidth / 2, height / 2));
        }
        window->setRootView(makeRootView(mode));
        hostingController_ = window->rootView();
    }

    // The shared state is told whether the onboarding form is on screen; the settings form reports
    // false.
    AppState::shared().setShowOnboarding(mode == OnboardingMode::onboarding);
    Application::setActivationPolicy(ActivationPolicy::regular);
    windowController_->show();

    // The call is queued so that centring and activation happen on a later turn of the event loop,
    // after show() has run.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The window may have closed before the queued call runs.
            if (!windowController_) {
                return;
            }
            // After a running resize, so the window is centred at its final size.
            if (resizeAnimation_ && resizeAnimation_->state() == QAbstractAnimation::Running) {
                // The slot runs once when the animation ends, and the connection is then dropped.
                connect(resizeAnimation_.data(), &QAbstractAnimation::finished, this,
                    &OnboardingWindowManager::centreAndBringForward, Qt::SingleShotConnection);
            } else {
                centreAndBringForward();
            }
        },
        Qt::QueuedConnection);
}

void OnboardingWindowManager::resizeAroundCentre(int height)
{
    OnboardingWindow* window = windowController_.data();
    const QRect frame = window->geometry();
    const QPoint centre = frame.center();
    // With centre (700, 500), width 480 and a new height of 460, the target is 480x460 at (460,
    // 270).
    const QRect target(centre.x() - frame.width() / 2, centre.y() - height / 2, frame.width(), height);
    // Any previous animation is stopped and deleted so two animations never drive the window at
    // once.
    if (resizeAnimation_) {
        resizeAnimation_->stop();
        delete resizeAnimation_.data();
    }
    // When the geometry is already right, nothing runs and the old animation is already gone.
    if (target == frame) {
        return;
    }
    // Parented to the window, the animation goes with it. DeleteWhenStopped removes it at its end,
    // which clears the QPointer.
    auto* animation = new QVariantAnimation(window);
    animation->setStartValue(frame);
    animation->setEndValue(target);
    animation->setDuration(kResizeDurationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Each frame uses fixSize because the window is held at one exact size, and a plain resize
    // would be clamped to the old size.
    connect(animation, &QVariantAnimation::valueChanged, window, [window](const QVariant& value) {
        const QRect rect = value.toRect();
        window->fixSize(rect.size());
        window->setPosition(rect.topLeft());
    });
    resizeAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingWindowManager::centreAndBringForward()
{
    // The window may be gone if it closed while the animation ran.
    OnboardingWindow* window = windowController_.data();
    if (window == nullptr) {
        return;
    }
    if (QScreen* screen = window->screen()) {
        const QRect frame = window->geometry();
        // The window is centred again at its final size, since a height change around the old
        // centre can leave it off the screen's centre.
        window->setPosition(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    Application::bringForward(window);
    Application::activateIgnoringOtherApps();
}

void OnboardingWindowManager::close()
{
    // Only a window that exists is being closed: a flag set with nothing to close would let
    // the next window's user close skip the close rule.
    if (!windowController_) {
        return;
    }
    // The flag is set before close() so that windowShouldClose lets this close through without
    // asking to quit.
    isClosing_ = true;
    windowController_->close();
    // A window that never reached the screen closes without a close event.
    if (windowController_) {
        // windowWillClose clears windowController_, so a pointer that is still set means the close
        // event never reached the hook.
        windowWillClose();
    }
}

void OnboardingWindowManager::handleCloseShortcut()
{
    // isClosing_ is not set here, so the close rule applies just as it does for the title bar's
    // close button.
    if (windowController_ && windowController_->isVisible()) {
        windowController_->close();
    }
}

bool OnboardingWindowManager::isOnboardingKeyWindow() const
{
    return windowController_ && windowController_->isActive();
}

bool OnboardingWindowManager::windowShouldClose()
{
    // In onboarding form with a vault but a blank destination folder, the window is not
    // configured, so quitRequested is emitted and the close is refused.
    if (isClosing_ || currentMode_ == OnboardingMode::settings || isConfigured()) {
        return true;
    }
    Q_EMIT quitRequested();
    return false;
}

void OnboardingWindowManager::windowWillClose()
{
    // The window is still delivering its close event: it goes once that is over.
    if (OnboardingWindow* window = windowController_.data()) {
        // The delete is posted to the application with zero delay, so it runs on a later turn of
        // the event loop. The QPointer makes it a no-op if the window is already gone.
        QTimer::singleShot(0, QCoreApplication::instance(), [window = QPointer<OnboardingWindow>(window)] {
            delete window.data();
        });
    }
    // The pointer is cleared now, so a show() that follows builds a new window even before the old
    // one is deleted.
    windowController_.clear();
    hostingController_.clear();
    AppState::shared().setShowOnboarding(false);
    // The flag is reset so the next user close is judged by the close rule again.
    isClosing_ = false;
}

void OnboardingWindowManager::tearDown()
{
    // The window is deleted directly rather than deferred, because the event loop is ending.
    delete windowController_.data();
    windowController_.clear();
    hostingController_.clear();
}

bool OnboardingWindowManager::isConfigured() const
{
    const bool hasVault = VaultManager().getVaultURL().has_value();
    const auto folder = ConfigManager::shared().preferences().destinationFolder;
    // Both are required. A vault must resolve, and a destination folder must be set and not only
    // whitespace, so "  " counts as unset.
    return hasVault && folder && !folder->trimmed().isEmpty();
}
