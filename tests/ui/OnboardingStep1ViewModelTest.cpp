/*
 * Tests of the first onboarding step's view model: picking a vault through the fake folder
 * chooser, editing the destination folder, continuing, and the settings-form mode. Each test runs
 * on OnboardingFixture's empty temporary preferences store. The chooser holds its completion until
 * the test calls answer, which runs it at once, so the checks after it see the result. Saved state
 * is read back from ConfigManager rather than only from the model's text.
 */
#include "ui/OnboardingStep1ViewModel.h"

#include "OnboardingTestSupport.h"

namespace {

using onboardingtest::OnboardingFixture;

class VaultStep : public OnboardingFixture {
protected:
    // These read what ConfigManager holds, so tests check what was saved rather than what the
    // model shows.
    std::optional<QString> storedFolder() const { return ConfigManager::shared().preferences().destinationFolder; }
    std::optional<QByteArray> storedBookmark() const { return ConfigManager::shared().preferences().vaultBookmark; }

    // The model is built with the fixture, before SetUp points the store at the temporary file, so
    // tests call loadSettings before checking loaded state.
    OnboardingStep1ViewModel model;
};

TEST_F(VaultStep, FirstRunShowsNoVaultAndCannotContinue)
{
    EXPECT_EQ(model.vaultPath(), QStringLiteral("Select Vault"));
    EXPECT_EQ(model.destinationFolder(), QStringLiteral("Mossbridge Inbox"));

    model.loadSettings();
    EXPECT_FALSE(model.hasVault());
    EXPECT_EQ(model.vaultTitle(), QStringLiteral("Obsidian Vault"));
    EXPECT_EQ(model.vaultSubtitle(), QStringLiteral("Select your vault folder"));
    EXPECT_EQ(model.selectButtonText(), QStringLiteral("Select"));
    EXPECT_EQ(model.destinationVaultText(), QStringLiteral("Vault"));
    EXPECT_EQ(model.destinationFolder(), QStringLiteral("Mossbridge Inbox"));
    // These two are read through the property system, the way a view binding reads them.
    EXPECT_FALSE(model.property("showsEditButton").toBool());
    EXPECT_FALSE(model.property("continueEnabled").toBool());
    EXPECT_TRUE(model.showsHeader());
}

TEST_F(VaultStep, ChoosingAFolderNamedNotesMakesItTheVault)
{
    storeFolder(QStringLiteral("Chats"));
    const QString notes = makeFolder(QStringLiteral("somewhere/Notes"));
    model.loadSettings();

    model.selectVault();
    EXPECT_TRUE(model.isSelecting());
    // A pending completion means the model is waiting on the chooser's answer.
    ASSERT_TRUE(chooser.pending);
    EXPECT_EQ(chooser.prompts.back(), QStringLiteral("Select Vault"));
    EXPECT_EQ(chooser.messages.back(), QStringLiteral("Choose your Obsidian Vault folder"));
    chooser.answer(notes);

    EXPECT_FALSE(model.isSelecting());
    EXPECT_TRUE(model.hasVault());
    // The title is the folder's last path part, here Notes. The subtitle is the full absolute path
    // from makeFolder.
    EXPECT_EQ(model.vaultTitle(), QStringLiteral("Notes"));
    EXPECT_EQ(model.vaultSubtitle(), notes);
    EXPECT_EQ(model.selectButtonText(), QStringLiteral("Change"));
    EXPECT_EQ(model.destinationVaultText(), QStringLiteral("Notes"));
    EXPECT_TRUE(model.property("showsEditButton").toBool());
    EXPECT_TRUE(model.property("continueEnabled").toBool());
    // Recording the vault keeps the folder already chosen.
    EXPECT_EQ(storedFolder(), QStringLiteral("Chats"));
    EXPECT_EQ(VaultManager().getVaultURL(), notes);
}

TEST_F(VaultStep, ACancelledChooserChangesNothing)
{
    const QString vault = setVault();
    model.loadSettings();
    // This snapshot of the bookmark that setVault stored is compared after the cancel.
    const auto bookmark = storedBookmark();
    model.selectVault();
    chooser.answer(std::nullopt);
    EXPECT_FALSE(model.isSelecting());
    EXPECT_EQ(model.vaultPath(), vault);
    EXPECT_EQ(storedBookmark(), bookmark);
}

TEST_F(VaultStep, AChooserAnsweringAfterTheStepIsGoneStillRecordsTheVault)
{
    const QString notes = makeFolder(QStringLiteral("Notes"));
    auto step = std::make_unique<OnboardingStep1ViewModel>();
    step->selectVault();
    // The model is destroyed while the chooser still holds its completion, and answering
    // afterwards must still record the vault.
    step.reset();
    chooser.answer(notes);
    EXPECT_EQ(VaultManager().getVaultURL(), notes);
}

TEST_F(VaultStep, FolderEditsAreTrimmedAndBlankOrCancelledOnesIgnored)
{
    setVault();
    storeFolder(QStringLiteral("Inbox"));
    model.loadSettings();
    const auto bookmark = storedBookmark();

    QStringList asked;
    QObject::connect(&model, &OnboardingStep1ViewModel::folderEditRequested, [&](const QString& name) { asked << name; });
    model.editFolder();
    // editFolder hands the stored folder to whoever asks for the new name; here it is only
    // recorded.
    EXPECT_EQ(asked, QStringList{QStringLiteral("Inbox")});

    struct Case {
        bool ok;
        QString typed;
        QString expected;
    };
    // The cases run in order on the same model. The first sets AI Chats after trimming. The blank,
    // cancelled (ok false) and empty inputs each leave AI Chats in place. The last is kept
    // verbatim, dot-dot and all.
    const Case cases[] = {
        {true, QStringLiteral("  AI Chats \n"), QStringLiteral("AI Chats")},
        {true, QStringLiteral("   \n\t "), QStringLiteral("AI Chats")},
        {false, QStringLiteral("Other"), QStringLiteral("AI Chats")},
        {true, QStringLiteral(""), QStringLiteral("AI Chats")},
        // Stored as typed: what the writer makes of it is its own business.
        {true, QStringLiteral("Chats/2024/../Old"), QStringLiteral("Chats/2024/../Old")},
    };
    for (const Case& c : cases) {
        model.finishEditFolder(c.ok, c.typed);
        EXPECT_EQ(model.destinationFolder(), c.expected) << c.typed.toStdString();
        EXPECT_EQ(storedFolder(), c.expected) << c.typed.toStdString();
        EXPECT_EQ(storedBookmark(), bookmark);
    }
}

TEST_F(VaultStep, ContinueStoresTheShownFolderOnlyWhenNoneIsStored)
{
    setVault();
    int continued = 0;
    QObject::connect(&model, &OnboardingStep1ViewModel::continued, [&] { ++continued; });

    // With no stored folder, the model shows the default Mossbridge Inbox and continue saves it.
    storeFolder(std::nullopt);
    model.loadSettings();
    EXPECT_EQ(model.destinationFolder(), QStringLiteral("Mossbridge Inbox"));
    model.continueAction();
    EXPECT_EQ(storedFolder(), QStringLiteral("Mossbridge Inbox"));
    EXPECT_TRUE(storedBookmark().has_value());

    // This is stored directly after the first continue, so the second continue must keep Elsewhere
    // rather than write the folder the model showed.
    storeFolder(QStringLiteral("Elsewhere"));
    model.continueAction();
    EXPECT_EQ(storedFolder(), QStringLiteral("Elsewhere"));
    EXPECT_EQ(continued, 2);
}

TEST_F(VaultStep, AVaultThatNoLongerResolvesShowsAsNoVault)
{
    const QString vault = setVault(QStringLiteral("gone/Notes"));
    model.loadSettings();
    ASSERT_TRUE(model.hasVault());
    // Removing the parent folder leaves the recorded vault pointing nowhere, and the second
    // loadSettings has to notice.
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("gone"))).removeRecursively());

    model.loadSettings();
    EXPECT_FALSE(model.hasVault());
    EXPECT_EQ(model.vaultSubtitle(), QStringLiteral("Select your vault folder"));
    EXPECT_FALSE(model.property("continueEnabled").toBool());
}

TEST_F(VaultStep, SettingsFormHasNoHeaderAndNoContinue)
{
    model.setSettingsForm(true);
    EXPECT_FALSE(model.showsHeader());
    EXPECT_FALSE(model.property("showsContinue").toBool());
}

} // namespace
