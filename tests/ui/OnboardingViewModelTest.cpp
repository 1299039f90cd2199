/*
 * Tests that the onboarding container model either moves the vault step's continue on to step 2 or
 * ends the flow at once, depending on the form and on whether the extension is connected. It also
 * checks that back and finish move through or end the flow, and that appearing records whether a
 * vault resolves. Each end of the flow is counted through the model's onboardingComplete signal.
 */
#include "ui/OnboardingViewModel.h"

#include "OnboardingTestSupport.h"

namespace {

using onboardingtest::OnboardingFixture;

class OnboardingContainer : public OnboardingFixture {
protected:
    // Counts the model's ends of the flow in `completions`.
    void count(OnboardingViewModel& model)
    {
        QObject::connect(&model, &OnboardingViewModel::onboardingComplete, &model, [this] { ++completions; });
    }

    int completions = 0;
};

TEST_F(OnboardingContainer, VaultContinueLeadsToTheExtensionStepOrEndsTheFlow)
{
    struct Case {
        bool settings;
        bool connected;
        int step;
        int completions;
    };
    // Only the onboarding form with no extension connected moves on to step 2. Every other pair
    // stays on step 1 and ends the flow once.
    for (const Case c : {Case{false, false, 2, 0}, Case{false, true, 1, 1}, Case{true, false, 1, 1}, Case{true, true, 1, 1}}) {
        // The fixture's counter outlives each model, so it is cleared per case.
        completions = 0;
        AppState::shared().setExtensionConnected(c.connected);
        OnboardingViewModel model;
        count(model);
        model.setSettingsForm(c.settings);
        EXPECT_EQ(model.showsStepIndicator(), !c.settings);
        model.vaultStepContinued();
        EXPECT_EQ(model.currentStep(), c.step) << c.settings << c.connected;
        EXPECT_EQ(completions, c.completions) << c.settings << c.connected;
    }
}

TEST_F(OnboardingContainer, ExtensionStepGoesBackOrFinishes)
{
    OnboardingViewModel model;
    count(model);
    model.vaultStepContinued();
    ASSERT_EQ(model.currentStep(), 2);
    model.back();
    EXPECT_EQ(model.currentStep(), 1);
    EXPECT_EQ(completions, 0);
    model.finish();
    EXPECT_EQ(completions, 1);
}

TEST_F(OnboardingContainer, AppearingNotesWhetherAVaultResolves)
{
    OnboardingViewModel model;
    model.appeared();
    EXPECT_FALSE(model.vaultConfigured());
    setVault();
    model.appeared();
    EXPECT_TRUE(model.vaultConfigured());
}

} // namespace
