/*
 * Tests the manager's window lifecycle. This covers the fixed size and look of each form, and
 * reshaping one open window when the mode changes. It also covers the close rule that keeps an
 * unconfigured onboarding window open and counts a quit request instead, and the flow's end
 * closing the window past that rule. Ctrl+W is checked to act only while the window is key.
 * showAndSettle waits for the height of the requested form, so a reshape counts as settled only
 * once it reaches the new size.
 */
#include "ui/OnboardingViewModel.h"
#include "ui/OnboardingWindowManager.h"

#include "OnboardingTestSupport.h"
#include "support/QmlWarningGuard.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

using onboardingtest::OnboardingWindowFixture;
using testsupport::processEventsFor;
using testsupport::waitUntil;

class OnboardingWindows : public OnboardingWindowFixture {
protected:
    // Shows the form and lets the deferred centring and any resize finish.
    QQuickWindow* showAndSettle(OnboardingMode mode)
    {
        manager.show(mode);
        // The expected height is 560 for onboarding and 460 for settings. It arrives after show
        // returns, so the test polls for it and then allows 50 ms for centring.
        const int height = mode == OnboardingMode::onboarding ? 560 : 460;
        EXPECT_TRUE(waitUntil([&] { return manager.window() != nullptr && manager.window()->height() == height; }));
        processEventsFor(std::chrono::milliseconds(50));
        return manager.window();
    }

    bool rootIsSettingsForm() const
    {
        // False when there is no root view.
        return manager.rootView() != nullptr && manager.rootView()->property("settingsForm").toBool();
    }

    // The shown view ends the flow, as its last step's button does.
    void finishFlow()
    {
        // Calls finish on the container found under the current root view, so after a reshape this
        // reaches the new view's model.
        auto* container = onboardingtest::findViewModel<OnboardingViewModel>(manager.rootView());
        ASSERT_NE(container, nullptr);
        container->finish();
    }
};

TEST_F(OnboardingWindows, EachFormHasItsSize)
{
    // Each form is 480 wide and fixed in size, with the same background. showOnboarding is set
    // only by the onboarding form, and close clears both the window and that flag.
    for (const auto& [mode, height] : {std::pair{OnboardingMode::onboarding, 560}, std::pair{OnboardingMode::settings, 460}}) {
        QQuickWindow* window = showAndSettle(mode);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->size(), QSize(480, height));
        EXPECT_EQ(window->minimumSize(), window->maximumSize()); // not resizable
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->color(), QColor(26, 26, 26));
        EXPECT_EQ(AppState::shared().showOnboarding(), mode == OnboardingMode::onboarding);
        EXPECT_EQ(Application::activationPolicy(), ActivationPolicy::regular);
        manager.close();
        EXPECT_EQ(manager.window(), nullptr);
        EXPECT_FALSE(AppState::shared().showOnboarding());
    }
}

TEST_F(OnboardingWindows, SettingsOverAnOpenOnboardingWindowReshapesTheSameWindow)
{
    QQuickWindow* window = showAndSettle(OnboardingMode::onboarding);
    ASSERT_NE(window, nullptr);
    // The old centre is kept to check that the reshaped window stays centred, allowing 1 px for
    // rounding.
    const QPoint centre = window->geometry().center();
    QPointer<QQuickItem> firstRoot = manager.rootView();
    ASSERT_FALSE(rootIsSettingsForm());
    ASSERT_TRUE(AppState::shared().showOnboarding());

    manager.show(OnboardingMode::settings);
    EXPECT_EQ(manager.window(), window);
    EXPECT_FALSE(AppState::shared().showOnboarding());
    EXPECT_TRUE(firstRoot.isNull()); // a new root view, starting over
    EXPECT_TRUE(rootIsSettingsForm());
    // Right after the switch, the height is only required not to exceed the onboarding size; the
    // wait below then expects 460.
    EXPECT_LT(window->height(), 561);
    ASSERT_TRUE(waitUntil([&] { return window->height() == 460; }));
    processEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(window->width(), 480);
    EXPECT_LE((window->geometry().center() - centre).manhattanLength(), 1);
    EXPECT_EQ(manager.currentMode(), OnboardingMode::settings);
}

// The onboarding form closes only with a vault set and a folder that is not blank or whitespace.
// Otherwise the window stays and one quit request is counted. The settings form always closes.
TEST_F(OnboardingWindows, CloseRuleTable)
{
    struct Case {
        const char* name;
        OnboardingMode mode;
        bool vault;
        std::optional<QString> folder;
        bool closes;
    };
    const Case cases[] = {
        {"onboarding without vault", OnboardingMode::onboarding, false, QStringLiteral("Mossbridge Inbox"), false},
        {"onboarding with a blank folder", OnboardingMode::onboarding, true, QStringLiteral("  \n"), false},
        {"onboarding with no folder stored", OnboardingMode::onboarding, true, std::nullopt, false},
        {"onboarding configured", OnboardingMode::onboarding, true, QStringLiteral("Inbox"), true},
        {"settings without vault", OnboardingMode::settings, false, QStringLiteral(""), true},
        {"settings configured", OnboardingMode::settings, true, QStringLiteral("Inbox"), true},
    };
    const QString vault = makeFolder(QStringLiteral("Vault"));
    for (const Case& c : cases) {
        // The close button and Ctrl+W take the same road.
        for (const bool shortcut : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shortcut ? " (Ctrl+W)" : " (close button)"));
            // The preferences hold the case's folder in their second field, and nullopt in their
            // first.
            ConfigManager::shared().save(UserPreferences{std::nullopt, c.folder});
            if (c.vault) {
                VaultManager().setVaultURL(vault);
            }
            quitRequests = 0;
            QQuickWindow* window = showAndSettle(c.mode);
            ASSERT_NE(window, nullptr);

            if (shortcut) {
                manager.handleCloseShortcut();
            } else {
                window->close();
            }
            processEventsFor(std::chrono::milliseconds(10));

            EXPECT_EQ(manager.window() == nullptr, c.closes);
            EXPECT_EQ(quitRequests, c.closes ? 0 : 1);
            // Neither path leaves the manager stuck in its closing state.
            EXPECT_FALSE(manager.isClosing());
            // The manager's own close bypasses the rule, so each case starts with no window.
            manager.close();
            ASSERT_EQ(manager.window(), nullptr);
        }
    }
}

// No vault is set here, yet finishing closes both forms with no quit request.
TEST_F(OnboardingWindows, OnboardingCompleteClosesEitherFormWithoutTheRule)
{
    for (const OnboardingMode mode : {OnboardingMode::onboarding, OnboardingMode::settings}) {
        ASSERT_NE(showAndSettle(mode), nullptr);
        finishFlow();
        EXPECT_EQ(manager.window(), nullptr);
        EXPECT_FALSE(manager.isClosing());
        EXPECT_FALSE(AppState::shared().showOnboarding());
        EXPECT_EQ(quitRequests, 0);
    }
    // A finished flow does not leave the next window's close rule switched off.
    ASSERT_NE(showAndSettle(OnboardingMode::onboarding), nullptr);
    // With no vault, the rule is back in force: the window stays and one quit request is counted.
    manager.window()->close();
    EXPECT_NE(manager.window(), nullptr);
    EXPECT_EQ(quitRequests, 1);
}

// After the reshape, the container is found under the new root view, and its finish still reaches
// the manager.
TEST_F(OnboardingWindows, TheViewOfAReshapedWindowStillEndsTheFlow)
{
    QQuickWindow* window = showAndSettle(OnboardingMode::onboarding);
    ASSERT_NE(window, nullptr);
    showAndSettle(OnboardingMode::settings); // reshaped, not made anew: a new view
    ASSERT_EQ(manager.window(), window);
    finishFlow();
    EXPECT_EQ(manager.window(), nullptr);
    EXPECT_EQ(quitRequests, 0);
}

// Without a window, the shortcut does nothing. Once another window takes focus, the onboarding
// window is no longer key and is left open.
TEST_F(OnboardingWindows, CtrlWBelongsToTheWindowOnlyWhileItIsKey)
{
    EXPECT_FALSE(manager.isOnboardingKeyWindow());
    manager.handleCloseShortcut(); // no window: nothing happens
    QQuickWindow* window = showAndSettle(OnboardingMode::settings);
    ASSERT_TRUE(waitUntil([&] { return manager.isOnboardingKeyWindow(); }));

    QWindow other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &other; }));
    EXPECT_FALSE(manager.isOnboardingKeyWindow());
    EXPECT_EQ(manager.window(), window);
}

TEST_F(OnboardingWindows, TheVaultStepsContinueWithTheExtensionConnectedClosesTheWindow)
{
    setVault();
    AppState::shared().setExtensionConnected(true);
    showAndSettle(OnboardingMode::onboarding);
    auto* container = onboardingtest::findViewModel<OnboardingViewModel>(manager.rootView());
    ASSERT_NE(container, nullptr);
    // With a vault set and the extension connected, continue ends the flow. That closes the window
    // at once, with no quit request.
    container->vaultStepContinued();
    EXPECT_EQ(manager.window(), nullptr);
    EXPECT_EQ(quitRequests, 0);
}

} // namespace
