/*
 * Holds the onboarding container's state: the settings form, whether a vault resolves and the
 * current step (1 or 2). It turns the vault step's continue and the extension step's back and
 * finish into a step change or onboardingComplete.
 */
#include "ui/OnboardingViewModel.h"

#include "core/AppState.h"
#include "storage/VaultManager.h"

OnboardingViewModel::OnboardingViewModel(QObject* parent)
    : QObject(parent)
{
}

void OnboardingViewModel::setSettingsForm(bool settings)
{
    if (settingsForm_ != settings) {
        settingsForm_ = settings;
        Q_EMIT settingsFormChanged();
    }
}

void OnboardingViewModel::appeared()
{
    const bool configured = VaultManager().getVaultURL().has_value();
    // It emits only when the answer changes, so repeated appearances stay silent.
    if (vaultConfigured_ != configured) {
        vaultConfigured_ = configured;
        Q_EMIT vaultConfiguredChanged();
    }
}

void OnboardingViewModel::setCurrentStep(int step)
{
    if (currentStep_ != step) {
        currentStep_ = step;
        Q_EMIT currentStepChanged();
    }
}

void OnboardingViewModel::vaultStepContinued()
{
    // The settings form has no step 2, so there continuing always ends the flow.
    if (settingsForm_ || AppState::shared().isExtensionConnected()) {
        Q_EMIT onboardingComplete();
        return;
    }
    setCurrentStep(2);
}

void OnboardingViewModel::back()
{
    setCurrentStep(1);
}

void OnboardingViewModel::finish()
{
    Q_EMIT onboardingComplete();
}
