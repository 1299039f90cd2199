/*
 * Backs the vault and destination folder form of the first onboarding step, which the settings
 * form also reuses. loadSettings reads the stored vault and folder into fields that the text
 * getters turn into display strings, and emits settingsChanged. selectVault runs an asynchronous
 * folder chooser, stores the chosen vault and reloads. finishEditFolder and continueAction write
 * the destination folder back to the shared configuration.
 */
#include "ui/OnboardingStep1ViewModel.h"

#include "core/DestinationFolder.h"
#include "storage/ConfigManager.h"
#include "storage/VaultManager.h"
#include "ui/FolderChooser.h"
#include "ui/OnboardingServices.h"

#include <QFileInfo>
#include <QPointer>

OnboardingStep1ViewModel::OnboardingStep1ViewModel(QObject* parent)
    : QObject(parent)
{
}

void OnboardingStep1ViewModel::setSettingsForm(bool settings)
{
    // Emitting only on a real change keeps bound views from refreshing for a value they already
    // show.
    if (settingsForm_ != settings) {
        settingsForm_ = settings;
        Q_EMIT settingsFormChanged();
    }
}

QString OnboardingStep1ViewModel::vaultTitle() const
{
    return hasVault_ ? vaultName_ : QStringLiteral("Obsidian Vault");
}

QString OnboardingStep1ViewModel::vaultSubtitle() const
{
    return hasVault_ ? vaultPath_ : QStringLiteral("Select your vault folder");
}

QString OnboardingStep1ViewModel::selectButtonText() const
{
    return hasVault_ ? QStringLiteral("Change") : QStringLiteral("Select");
}

QString OnboardingStep1ViewModel::destinationVaultText() const
{
    return hasVault_ ? vaultName_ : QStringLiteral("Vault");
}

void OnboardingStep1ViewModel::loadSettings()
{
    destinationFolder_ = ConfigManager::shared().preferences().destinationFolder.value_or(DestinationFolder::defaultName());
    // A vault that was moved near its old place comes back under its new path. No path comes back
    // when no bookmark is stored, the bookmark is unreadable, or the folder is not found.
    if (const auto url = VaultManager().getVaultURL()) {
        hasVault_ = true;
        vaultPath_ = *url;
        vaultName_ = QFileInfo(*url).fileName();
    } else {
        hasVault_ = false;
        vaultPath_ = QStringLiteral("Select your vault folder");
        vaultName_.clear();
    }
    Q_EMIT settingsChanged();
}

void OnboardingStep1ViewModel::setIsSelecting(bool selecting)
{
    if (isSelecting_ != selecting) {
        isSelecting_ = selecting;
        Q_EMIT isSelectingChanged();
    }
}

void OnboardingStep1ViewModel::selectVault()
{
    setIsSelecting(true);
    // The chooser may answer after this step is gone (the window closed meanwhile); the
    // choice is still recorded, only the display refresh is skipped.
    QPointer<OnboardingStep1ViewModel> self(this);
    OnboardingServices::shared().folderChooser().begin(QStringLiteral("Select Vault"),
        QStringLiteral("Choose your Obsidian Vault folder"), [self](std::optional<QString> folder) {
            if (self) {
                self->setIsSelecting(false);
            }
            // A cancelled chooser gives no folder or an empty one, and the stored vault stays as
            // it was.
            if (!folder || folder->isEmpty()) {
                return;
            }
            // On failure this only prints and saves nothing, so the reload below shows the
            // previous vault again.
            VaultManager().setVaultURL(*folder);
            if (self) {
                self->loadSettings();
            }
        });
}

void OnboardingStep1ViewModel::editFolder()
{
    Q_EMIT folderEditRequested(destinationFolder_);
}

void OnboardingStep1ViewModel::finishEditFolder(bool okPressed, const QString& text)
{
    if (!okPressed) {
        return;
    }
    // White space and line breaks at both ends go; nothing else about the name is checked.
    const QString name = text.trimmed();
    if (name.isEmpty()) {
        return;
    }
    ConfigManager& config = ConfigManager::shared();
    // The stored vault bookmark is carried over unchanged; only the destination folder is
    // replaced.
    config.save(UserPreferences{config.preferences().vaultBookmark, name});
    destinationFolder_ = name;
    Q_EMIT settingsChanged();
}

void OnboardingStep1ViewModel::continueAction()
{
    ConfigManager& config = ConfigManager::shared();
    const UserPreferences stored = config.preferences();
    // A folder the user already stored is kept. Otherwise the one shown, usually the default that
    // loadSettings filled in, becomes the stored choice.
    if (!stored.destinationFolder) {
        config.save(UserPreferences{stored.vaultBookmark, destinationFolder_});
    }
    Q_EMIT continued();
}
