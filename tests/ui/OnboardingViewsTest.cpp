/*
 * Drives the onboarding window through the fixture's manager in both modes and waits for each step
 * transition to settle. Each view is saved as a picture, and every test checks that no QML warning
 * was raised. Helpers find view models and named visible items under the root view, move the
 * pointer to trigger hover, and read colours and tints back from item properties. The extension
 * step's status is driven by the fixture's clock and browser and by AppState. The last test loads
 * each QML file alone, in a fresh engine.
 */
#include "ui/OnboardingStep1ViewModel.h"
#include "ui/OnboardingStep2ViewModel.h"
#include "ui/OnboardingViewModel.h"
#include "ui/OnboardingWindowManager.h"
#include "ui/UiModule.h"

#include "OnboardingTestSupport.h"
#include "support/QmlWarningGuard.h"
#include "support/TestSupport.h"
#include "support/WindowImages.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace {

using onboardingtest::findViewModel;
using onboardingtest::OnboardingWindowFixture;
using testsupport::processEventsFor;
using testsupport::waitUntil;

// Every view of the window, shown as users see it, with no QML warning; each is saved as a
// picture under <build>/window-images/.
class OnboardingViews : public OnboardingWindowFixture {
protected:
    // Fails the test at once if no window was made or it never gets exposed, since settle and the
    // saved pictures both need a live, exposed window.
    void show(OnboardingMode mode)
    {
        manager.show(mode);
        ASSERT_NE(manager.window(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return manager.window()->isExposed(); }));
        settle();
    }

    // Waits for the step transition and the images to finish.
    void settle()
    {
        // The "steps" item reports a transition through its busy property. The test fails, rather
        // than hangs, once waitUntil gives up on it, and 100 ms more of events lets work that busy
        // does not track finish.
        auto* steps = manager.rootView()->findChild<QQuickItem*>(QStringLiteral("steps"));
        ASSERT_NE(steps, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !steps->property("busy").toBool(); }));
        processEventsFor(std::chrono::milliseconds(100));
    }

    void save(const QString& name)
    {
        // An empty path means the picture could not be written, and the failure names that
        // picture.
        const QString path = testsupport::saveWindowImage(*manager.window(), name);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    }

    // Each looks its model up under the current root view. Callers assert a result before use,
    // because a step's model may not be found, for example before step 2 is reached.
    OnboardingViewModel* container() { return findViewModel<OnboardingViewModel>(manager.rootView()); }
    OnboardingStep1ViewModel* vaultStep() { return findViewModel<OnboardingStep1ViewModel>(manager.rootView()); }
    OnboardingStep2ViewModel* extensionStep() { return findViewModel<OnboardingStep2ViewModel>(manager.rootView()); }

    // The visible item of that name in the window's view.
    QQuickItem* item(const QString& name) const { return findItem(manager.rootView(), name); }
    // Depth-first and in child order, with the first match winning. An invisible item hides its
    // whole subtree, so nothing inside a hidden step is found.
    static QQuickItem* findItem(QQuickItem* root, const QString& name)
    {
        if (root == nullptr || !root->isVisible()) {
            return nullptr;
        }
        if (root->objectName() == name) {
            return root;
        }
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = findItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    // Moves the pointer to `point` of `target` (the window's corner, where nothing reacts, when
    // there is no target) and lets hover handling catch up.
    void hover(QQuickItem* target, QPointF point = {})
    {
        // mapToScene turns the item-local point into window coordinates. With no target, the point
        // argument is ignored and (1, 1) is used.
        const QPointF scenePoint = target != nullptr ? target->mapToScene(point) : QPointF(1, 1);
        QTest::mouseMove(manager.window(), scenePoint.toPoint());
        processEventsFor(std::chrono::milliseconds(50));
    }

    // Calls the container's continue directly instead of clicking. The asserts stop the test
    // unless the flow really stayed open on step 2.
    void goToExtensionStep()
    {
        ASSERT_NE(container(), nullptr);
        container()->vaultStepContinued();
        settle();
        ASSERT_EQ(container()->currentStep(), 2);
        ASSERT_NE(extensionStep(), nullptr);
    }
};

// Pictures the vault step on first run, with a vault and folder chosen, and with the edit-folder
// dialog open, then the settings form with and without a vault.
TEST_F(OnboardingViews, VaultStepInBothForms)
{
    show(OnboardingMode::onboarding);
    ASSERT_NE(vaultStep(), nullptr);
    EXPECT_FALSE(vaultStep()->hasVault());
    save(QStringLiteral("onboarding-vault-first-run"));
    expectNoWarnings();

    manager.close();
    setVault(QStringLiteral("Documents/Obsidian/Notes"));
    storeFolder(QStringLiteral("AI Chats"));
    show(OnboardingMode::onboarding);
    ASSERT_TRUE(vaultStep()->hasVault());
    QQuickItem* vaultRow = item(QStringLiteral("vaultRow"));
    ASSERT_NE(vaultRow, nullptr);
    // Eight pixels in from the left edge, halfway down.
    hover(vaultRow, QPointF(8, vaultRow->height() / 2)); // on the row, off its button
    save(QStringLiteral("onboarding-vault-chosen"));
    // Moves the pointer off so the hover styling does not show in the next picture.
    hover(nullptr);

    vaultStep()->editFolder();
    // There is no settle here: busy tracks only the steps, so a fixed 300 ms is given for the
    // dialog to open.
    processEventsFor(std::chrono::milliseconds(300));
    save(QStringLiteral("onboarding-edit-folder-dialog"));
    expectNoWarnings();

    // Shows settings over the still-open window, so it reshapes. The test therefore waits for the
    // settings height before settling.
    manager.show(OnboardingMode::settings);
    ASSERT_TRUE(waitUntil([&] { return manager.window()->height() == 460; }));
    settle();
    ASSERT_NE(vaultStep(), nullptr);
    EXPECT_TRUE(vaultStep()->settingsForm());
    save(QStringLiteral("settings"));
    expectNoWarnings();

    manager.close();
    // Clears the stored folder and saves default preferences, so the next settings window has
    // neither vault nor folder for the no-vault picture.
    storeFolder(std::nullopt);
    ConfigManager::shared().save(UserPreferences{});
    show(OnboardingMode::settings);
    save(QStringLiteral("settings-no-vault"));
    expectNoWarnings();
}

// The status starts as checking. Firing the clock turns it into notInstalled, and a connection
// reported through AppState turns it into connected.
TEST_F(OnboardingViews, ExtensionStepInEveryStatus)
{
    setVault();
    show(OnboardingMode::onboarding);
    goToExtensionStep();
    EXPECT_EQ(extensionStep()->checkStatus(), OnboardingStep2ViewModel::CheckStatus::checking);
    save(QStringLiteral("onboarding-extension-checking"));

    clock.fire();
    EXPECT_EQ(extensionStep()->checkStatus(), OnboardingStep2ViewModel::CheckStatus::notInstalled);
    processEventsFor(std::chrono::milliseconds(50));
    save(QStringLiteral("onboarding-extension-not-installed"));

    AppState::shared().setExtensionConnected(true);
    // A short run of events lets the connection change reach the step's model before it is
    // checked.
    processEventsFor(std::chrono::milliseconds(5));
    EXPECT_EQ(extensionStep()->checkStatus(), OnboardingStep2ViewModel::CheckStatus::connected);
    processEventsFor(std::chrono::milliseconds(50));
    save(QStringLiteral("onboarding-extension-connected"));
    expectNoWarnings();

    // Back to the vault step, then forward again with no browser installed.
    AppState::shared().setExtensionConnected(false);
    processEventsFor(std::chrono::milliseconds(5));
    extensionStep()->back();
    settle();
    EXPECT_EQ(container()->currentStep(), 1);
    // With the fixture's browser emptied, the check is expected to report chromeNotInstalled right
    // away, without the clock being fired.
    browser.browser.reset();
    goToExtensionStep();
    EXPECT_EQ(extensionStep()->checkStatus(), OnboardingStep2ViewModel::CheckStatus::chromeNotInstalled);
    save(QStringLiteral("onboarding-extension-chrome-missing"));
    expectNoWarnings();
}

// What the pointer over the vault step changes: an outline round a row, a lighter or darker
// button. Read from the shown view.
TEST_F(OnboardingViews, HoverOutlinesTheRowsAndShadesTheButtons)
{
    // white gives translucent white at the given alpha. border reads the colour of a row's border
    // object, and fill reads a button's own color.
    const auto white = [](double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)); };
    const auto border = [](QQuickItem* row) { return row->property("border").value<QObject*>()->property("color").value<QColor>(); };
    const auto fill = [](QQuickItem* button) { return button->property("color").value<QColor>(); };
    struct Case {
        const char* name;
        std::function<QColor(QQuickItem*)> colour;
        QColor normal;
        QColor hovered;
    };
    const Case cases[] = {
        {"vaultRow", border, QColor(Qt::transparent), white(0.2)},
        {"destinationRow", border, QColor(Qt::transparent), white(0.2)},
        {"changeButton", fill, white(0.1), white(0.2)},
        {"editButton", fill, white(0.05), white(0.15)},
        {"continueButton", fill, QColor(0x7c, 0x3a, 0xed), QColor(0x6d, 0x28, 0xd9)},
    };
    setVault();
    show(OnboardingMode::onboarding);
    // Each case first parks the pointer in the corner, so the normal colour is read before the
    // hovered one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* target = item(QString::fromLatin1(c.name));
        ASSERT_NE(target, nullptr);
        hover(nullptr);
        EXPECT_EQ(c.colour(target), c.normal);
        // A row is hovered beside its button, a button in its middle.
        const bool row = QByteArray(c.name).endsWith("Row");
        hover(target, row ? QPointF(8, target->height() / 2) : QPointF(target->width() / 2, target->height() / 2));
        EXPECT_EQ(c.colour(target), c.hovered);
    }
    hover(nullptr);
    expectNoWarnings();
}

// With no vault, continue keeps the grey RGB at about 30% alpha, hovered or not. RGB is compared
// exactly and alpha within 0.01.
TEST_F(OnboardingViews, ContinueIsFaintGreyWithoutAVaultEvenWhenHovered)
{
    show(OnboardingMode::onboarding);
    QQuickItem* button = item(QStringLiteral("continueButton"));
    ASSERT_NE(button, nullptr);
    for (const bool hovered : {false, true}) {
        // When not hovering, the target is null and the point is ignored.
        hover(hovered ? button : nullptr, QPointF(button->width() / 2, button->height() / 2));
        const QColor colour = button->property("color").value<QColor>();
        EXPECT_EQ(colour.rgb(), QColor(0x8e, 0x8e, 0x93).rgb()) << hovered;
        EXPECT_NEAR(colour.alphaF(), 0.3, 0.01) << hovered;
    }
    hover(nullptr);
}

// The labels' tints are read as a pair (vault, extension): accent and grey on step 1, then done
// and accent on step 2, then back to accent and grey after going back.
TEST_F(OnboardingViews, TheStepIndicatorColoursTheCurrentStepAndTheFinishedOne)
{
    const QColor accent(0x7c, 0x3a, 0xed);
    const QColor done(0x10, 0xb9, 0x81);
    const QColor grey(0x8e, 0x8e, 0x93);
    // If either label is missing, the miss is recorded and an empty pair is returned, so the
    // comparison fails instead of dereferencing null.
    const auto tints = [this] {
        QQuickItem* vault = item(QStringLiteral("vaultStepLabel"));
        QQuickItem* extension = item(QStringLiteral("extensionStepLabel"));
        EXPECT_TRUE(vault != nullptr && extension != nullptr);
        return vault != nullptr && extension != nullptr
            ? std::pair {vault->property("tint").value<QColor>(), extension->property("tint").value<QColor>()}
            : std::pair<QColor, QColor> {};
    };
    show(OnboardingMode::onboarding);
    EXPECT_EQ(tints(), std::pair(accent, grey));
    goToExtensionStep();
    EXPECT_EQ(tints(), std::pair(done, accent));
    extensionStep()->back();
    settle();
    EXPECT_EQ(tints(), std::pair(accent, grey));
    expectNoWarnings();
}

// Each file of the window on its own, in a bare engine.
TEST_F(OnboardingViews, EveryFileLoadsOnItsOwn)
{
    // The types are registered once. Each file is then built in a fresh engine under a bare
    // window, once with each value of settingsForm.
    UiModule::registerTypes();
    for (const char* name : {"OnboardingView", "OnboardingStep1View", "OnboardingStep2View", "OnboardingFolderDialog",
             "OnboardingActionButton", "OnboardingCardRow", "OnboardingStepLabel", "OnboardingSymbol"}) {
        for (const bool settings : {false, true}) {
            SCOPED_TRACE(name);
            QQmlEngine engine;
            QQuickWindow window;
            QQmlComponent component(&engine, UiModule::viewUrl(QString::fromLatin1(name)));
            ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
            // Creation is split in two so settingsForm can be set before the component completes.
            // This is done only for objects that declare that property; others are simply built
            // twice.
            QObject* object = component.beginCreate(engine.rootContext());
            ASSERT_NE(object, nullptr) << component.errorString().toStdString();
            // The owner is declared after the engine and window, so it dies first. Its explicit
            // reset lets any warning raised on destruction count before the check.
            std::unique_ptr<QObject> owner(object);
            if (auto* item = qobject_cast<QQuickItem*>(object)) {
                item->setParentItem(window.contentItem());
            }
            if (object->property("settingsForm").isValid()) {
                object->setProperty("settingsForm", settings);
            }
            component.completeCreate();
            processEventsFor(std::chrono::milliseconds(10));
            owner.reset();
            expectNoWarnings();
        }
    }
}

} // namespace
