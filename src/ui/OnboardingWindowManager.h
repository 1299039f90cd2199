#pragma once

#include "core/OnboardingMode.h"

#include <QObject>
#include <QPointer>

class OnboardingWindow;
class QQuickItem;
class QQuickWindow;
class QVariantAnimation;

// Owns the one onboarding/settings window: creates it on first use, reshapes it when the other
// form is asked for, brings it and the application forward, closes it when its view ends the
// flow, and keeps the close rule: leaving the onboarding form before a vault and a destination
// folder are set asks to quit the application (quitRequested). Main thread only.
class OnboardingWindowManager : public QObject {
    Q_OBJECT

public:
    static constexpr int windowWidth = 480;
    static constexpr int onboardingHeight = 560;
    static constexpr int settingsHeight = 460;

    static OnboardingWindowManager& shared();

    // Opens the window in the given form, or switches the open one to it (new root view,
    // animated height change around its centre); always brings it forward.
    void show(OnboardingMode mode);
    // Closes the window without the close rule (the flow is done).
    void close();
    // Ctrl+W: a user close of the visible window, as its close button.
    void handleCloseShortcut();
    // Whether Ctrl+W belongs to this window.
    bool isOnboardingKeyWindow() const;

    // The open window and its root view, or nullptr.
    QQuickWindow* window() const;
    QQuickItem* rootView() const;
    bool isClosing() const { return isClosing_; }
    OnboardingMode currentMode() const { return currentMode_; }

Q_SIGNALS:
    // The close rule refused a close: the program is to end.
    void quitRequested();

private:
    OnboardingWindowManager();
    ~OnboardingWindowManager() override;

    static int heightFor(OnboardingMode mode);
    // The close rule, asked on a user close.
    bool windowShouldClose();
    // Clean-up on every close.
    void windowWillClose();
    QQuickItem* makeRootView(OnboardingMode mode) const;
    void resizeAroundCentre(int height);
    void centreAndBringForward();
    void tearDown();
    bool isConfigured() const;

    QPointer<OnboardingWindow> windowController_;
    QPointer<QQuickItem> hostingController_;
    bool isClosing_ = false;
    OnboardingMode currentMode_ = OnboardingMode::onboarding;
    QPointer<QVariantAnimation> resizeAnimation_;
};
