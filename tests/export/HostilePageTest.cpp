// Unusual and hostile pages, sent through the real socket as the extension sends them: each
// export ends in a complete note or a clear error reply, the session ends, and the next
// ordinary export works.

#include "ExportFixture.h"
#include "ScriptedChat.h"

#include <QFile>
#include <QFileInfo>

#include <functional>

namespace {

using testsupport::repeated;

// Wraps `inside` in `depth` copies of `open` before it and `depth` copies of `close` after it. For
// example, nested("<div>", "</div>", 2, "x") gives "<div><div>x</div></div>".
QByteArray nested(const QByteArray& open, const QByteArray& close, int depth, const QByteArray& inside)
{
    return repeated(open, depth) + inside + repeated(close, depth);
}

// One bot answer on a chat page with this title.
QByteArray chatPage(const QString& title, const QByteArray& answer)
{
    // The title is HTML-escaped before it goes into the page, but the answer is inserted
    // unescaped, so cases can put any markup they like into the one message bubble.
    return QByteArray("<html><head><title>") + title.toHtmlEscaped().toUtf8() + QByteArray(" - Poe</title></head><body>"
        "<div class=\"ChatMessage_chatMessage__2\" data-message-id=\"2\">"
        "<div class=\"BotHeader_textContainer__t\"><p>Guide</p></div>"
        "<div class=\"Message_messageBubble__b\">") + answer + QByteArray("</div></div></body></html>");
}

// This is the folder under the vault where notes land; note() and the checks join it between
// vault_ and a note's path.
const QString kInbox = QStringLiteral("/Mossbridge Inbox/");
const QString kCjk = QStringLiteral("\u6f22");   // three bytes of UTF-8
// One code point outside the BMP: four bytes of UTF-8 and two UTF-16 units.
const QString kSmile = QStringLiteral("\U0001F600");
// A combining mark of two bytes of UTF-8, which attaches to the character before it.
const QString kAcute = QStringLiteral("\u0301");
// The link that LongAttachmentName puts on its page; its drive registers a download for this same
// URL.
const QString kAttachment = QStringLiteral("https://poecdn.net/f/1");

// This forward declaration is needed because HostileCase's callbacks take a HostilePageTest&
// before the class is defined.
class HostilePageTest;

struct HostileCase {
    const char* name;
    QByteArray page;
    // Where each export's note lands in the destination folder (as many exports as names),
    // and a text each note holds; or the error reply of a page that cannot be converted.
    QStringList notes;
    QString noteText;
    // When this is non-empty, the export must end in an error reply with exactly this text, and
    // notes and noteText are not checked.
    QString error;
    // Further checks once the exports are done.
    std::function<void(HostilePageTest&)> check;
    // Scripts one capture as the extension would; the whole export from invoke_export
    // when not set.
    std::function<void(HostilePageTest&)> drive;
};

// Each parameter is one HostileCase. Every case gets a fresh fixture with its own vault and
// scripted chat.
class HostilePageTest : public ExportFixture, public ::testing::WithParamInterface<HostileCase> {
public:
    void SetUp() override
    {
        // The base setup comes first, because configureVault and extension_ belong to the fixture
        // it prepares.
        ExportFixture::SetUp();
        // A vault is configured so that exports go through to conversion instead of being refused
        // for want of a destination.
        vault_ = configureVault();
        // Pages are sent in 64 KiB chunks unless a case sets another size.
        chat_.pageChunkSize = 64 * 1024;
        chat_.collapsedCodeBlocks = 0;
        chat_.markerAfterQueries = 0;
        extension_.setScript(chat_.script());
    }

    // Sends invoke_export for tab 5 in window 9, the same ids an extension would send to start an
    // export.
    void invoke()
    {
        IPCArgs tab;
        tab.tabId = 5;
        tab.windowId = 9;
        extension_.send(command(QStringLiteral("invoke_export"), tab));
    }

    // One export of `page`, driven as the case says; returns the reply to its capture.
    std::optional<IPCMessage> exportPage(const QByteArray& page, const std::function<void(HostilePageTest&)>& drive)
    {
        // The page is set before drive or invoke, so the capture that follows serves this page.
        chat_.page = page;
        // A new capture id per export keeps the wait below from matching a reply left over from an
        // earlier export.
        chat_.captureRequestId = freshId();
        if (drive) {
            drive(*this);
        } else {
            invoke();
        }
        // The id is read back after drive has run, so the wait matches whatever id the capture
        // actually used.
        const QString id = chat_.captureRequestId;
        // Only the exportMarkdown reply or error for this capture ends the wait. The 60-second
        // limit leaves time for the deepest pages.
        return extension_.waitForFirst([&](const IPCMessage& m) {
            return m.command == QStringLiteral("exportMarkdown") && m.request_id == id
                && (m.type == QStringLiteral("response") || m.type == QStringLiteral("error"));
        }, std::chrono::seconds(60));
    }

    // Asks for the session status under a new request id. It returns true only when a reply
    // arrives and its "active" value is the string "false"; a missing reply or result counts as
    // not ended.
    bool sessionEnded()
    {
        const QString id = freshId();
        extension_.send(command(QStringLiteral("get_session_status"), std::nullopt, id));
        const std::optional<IPCMessage> status
            = extension_.waitForFirst([&](const IPCMessage& m) { return m.request_id == id; });
        return status && status->result && status->result->value(QStringLiteral("active")) == QStringLiteral("false");
    }

    // Returns an empty string when the note cannot be opened, so a check for non-empty text on a
    // missing note fails.
    QString note(const QString& path) const
    {
        QFile file(vault_ + kInbox + path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString vault_;
    ScriptedChat chat_;
};

std::vector<HostileCase> hostileCases()
{
    const QByteArray deep("deep text");
    // Unclosed formatting that every following paragraph would repeat: far more elements than
    // the page has bytes.
    QByteArray formatting = "<p>";
    // The first paragraph leaves 500 bold elements open, and 5000 short paragraphs follow. If each
    // paragraph reopened all 500, that would be 2.5 million elements from a page under 50 KB.
    for (int i = 0; i < 500; ++i) {
        formatting += "<b class=\"f" + QByteArray::number(i) + "\">";
    }
    formatting += "</p>" + repeated(QByteArray("<p>x</p>"), 5000);

    // Messages nested inside messages: each would be converted with everything inside it.
    QByteArray nestedMessages;
    // 500 message divs are opened and never closed, then 20000 lines follow. Converting each
    // message with everything inside it would repeat those lines up to 500 times.
    for (int i = 0; i < 500; ++i) {
        nestedMessages += "<div data-message-id=\"m" + QByteArray::number(i) + "\">";
    }
    nestedMessages += repeated(QByteArray("x<br>"), 20000);

    // Messages inside table cells inside messages, and tables nested in cells beside text:
    // every level of cells must be folded once, not again at each level above.
    QByteArray cellMessages;
    // Each of 2000 levels adds a paragraph with a pipe, a table whose first cell has a pipe, and a
    // message bubble of 40 phrases with pipes. All the closing tags come after the deepest level.
    for (int i = 0; i < 2000; ++i) {
        cellMessages += "<p>a | b</p><table><tr><td>a|b</td><td><div data-message-id=\"c" + QByteArray::number(i)
            + "\"><div class=\"Message_messageBubble__b\">" + repeated(QByteArray("word | and more "), 40);
    }
    cellMessages += repeated(QByteArray("</div></div></td></tr></table>"), 2000);
    // 4000 tables nested in second cells, with 40000 phrases innermost. noteText expects the
    // cell's pipes escaped and its emphasis as *x*.
    const QByteArray nestedTables = nested("<table><tr><td>cell | text <em>x</em></td><td>", "</td></tr></table>", 4000,
        repeated(QByteArray("word | and more "), 40000));

    // 90 characters of three bytes make 270 bytes. The note keeps 84 (252 + ".md" = 255 bytes);
    // the second note keeps 83 (249 + " 2.md" = 254).
    const QString cjkTitle = repeated(kCjk, 90);
    // 100 characters of four bytes make 400 bytes. The notes keep 63 (252 + 3 = 255) and 62 (248 +
    // 5 = 253).
    const QString smileTitle = repeated(kSmile, 100);
    // 1 + 600 bytes in all. left(126) is "a" plus 125 marks, 251 + 3 = 254 bytes. One more mark
    // would give 256.
    const QString markedTitle = QLatin1Char('a') + repeated(kAcute, 300);
    // 288 + 4 = 292 bytes. The saved asset keeps 83 characters, 249 + 4 = 253 bytes, since 84
    // would give 256.
    const QString attachmentName = repeated(kCjk, 96) + QStringLiteral(".pdf");

    // Returns the args of the last windowSet sent to the extension. If none was sent, it records a
    // failure and returns empty args.
    const auto windowSet = [](HostilePageTest& test) {
        const QList<IPCMessage> sets = test.extension_.receivedWithCommand(QStringLiteral("windowSet"));
        EXPECT_FALSE(sets.isEmpty());
        return sets.isEmpty() || !sets.last().args ? IPCArgs() : *sets.last().args;
    };

    return {
        {"DeepDivs", chatPage(QStringLiteral("Divs"), nested("<div>", "</div>", 100000, deep)),
            {QStringLiteral("Divs.md")}, QStringLiteral("deep text"), {}, {}, {}},
        {"DeepLists", chatPage(QStringLiteral("Lists"), nested("<ul><li>", "</li></ul>", 100000, deep)),
            {QStringLiteral("Lists.md")}, QStringLiteral("deep text"), {}, {}, {}},
        {"DeepQuotes", chatPage(QStringLiteral("Quotes"), nested("<blockquote>", "</blockquote>", 100000, deep)),
            {QStringLiteral("Quotes.md")}, QStringLiteral("deep text"), {}, {}, {}},
        {"NestedMessages", chatPage(QStringLiteral("Nested"), nestedMessages), {}, {},
            QStringLiteral("The note would be far larger than the page: its messages nest too deeply"), {}, {}},
        // Every quote level prefixes each line inside it; past sixteen levels no more are added.
        {"QuotesAroundManyLines",
            chatPage(QStringLiteral("Quoted"), nested("<blockquote>", "</blockquote>", 300, repeated(QByteArray("line<br>"), 20000))),
            {QStringLiteral("Quoted.md")}, QStringLiteral("line"), {},
            [](HostilePageTest& test) {
                const QString text = test.note(QStringLiteral("Quoted.md"));
                // The quotes nest 300 deep, yet the longest prefix found is seventeen markers and
                // never eighteen.
                EXPECT_TRUE(text.contains(QStringLiteral("> ").repeated(17) + QStringLiteral("line")));
                EXPECT_FALSE(text.contains(QStringLiteral("> ").repeated(18)));
            },
            {}},
        {"MessagesNestedInCells", chatPage(QStringLiteral("Cells"), cellMessages), {}, {},
            QStringLiteral("The note would be far larger than the page: its messages nest too deeply"), {}, {}},
        {"TablesNestedInCells", chatPage(QStringLiteral("Tables"), nestedTables), {QStringLiteral("Tables.md")},
            QStringLiteral("\\| text *x* \\|"), {}, {}, {}},
        {"RepeatedUnclosedFormatting", chatPage(QStringLiteral("Bold"), formatting), {}, {},
            QStringLiteral("The page repeats its unclosed formatting too often to be converted"), {}, {}},
        // Titles past 255 bytes long before 128 characters; the second export's " 2" fits too.
        {"CjkTitle", chatPage(cjkTitle, "<p>Hello</p>"),
            {repeated(kCjk, 84) + QStringLiteral(".md"), repeated(kCjk, 83) + QStringLiteral(" 2.md")},
            QStringLiteral("Hello"), {}, {}, {}},
        {"EmojiTitle", chatPage(smileTitle, "<p>Hello</p>"),
            {repeated(kSmile, 63) + QStringLiteral(".md"), repeated(kSmile, 62) + QStringLiteral(" 2.md")},
            QStringLiteral("Hello"), {}, {}, {}},
        {"CombiningMarksTitle", chatPage(markedTitle, "<p>Hello</p>"),
            {markedTitle.left(126) + QStringLiteral(".md"), markedTitle.left(125) + QStringLiteral(" 2.md")},
            QStringLiteral("Hello"), {}, {}, {}},
        {"LongAttachmentName",
            chatPage(QStringLiteral("Files"), "<p><a class='Attachments_attachment__x' href='" + kAttachment.toUtf8()
                    + "'><span class='FileInfo_title__t'>" + attachmentName.toUtf8() + "</span></a></p>"),
            {QStringLiteral("Files/Files.md")}, repeated(kCjk, 83) + QStringLiteral(".pdf"), {},
            [](HostilePageTest& test) {
                // The asset is stored beside the note under assets/, with its name shortened the
                // same way as the text, and holds exactly the bytes that were served.
                QFile asset(test.vault_ + kInbox + QStringLiteral("Files/assets/") + repeated(kCjk, 83)
                    + QStringLiteral(".pdf"));
                ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
                EXPECT_EQ(asset.readAll(), QByteArray("%PDF-1.7"));
            },
            [](HostilePageTest& test) {
                // The download is registered before invoking, so the scripted extension can serve
                // it when the app asks for it.
                test.chat_.downloads.insert(kAttachment, QByteArray("%PDF-1.7"));
                test.invoke();
            }},
        // A browser at a fractional display scale: the window goes back to its rounded offsets.
        {"FractionalWindowOffsets", chatPage(QStringLiteral("Scaled"), "<p>Hello</p>"),
            {QStringLiteral("Scaled.md")}, QStringLiteral("Hello"), {},
            [windowSet](HostilePageTest& test) {
                // 0.4 and 119.708… round to 0 and 120. Because both are numbers, no scroll-metric
                // warning may appear.
                const IPCArgs set = windowSet(test);
                EXPECT_EQ(set.windowX, 0);
                EXPECT_EQ(set.windowY, 120);
                EXPECT_FALSE(test.log_.contains(QStringLiteral("[WARN] Scroll metric")));
            },
            [](HostilePageTest& test) {
                test.chat_.windowScrollX = QStringLiteral("0.4");
                test.chat_.windowScrollY = QStringLiteral("119.7080307006836");
                test.invoke();
            }},
        // Chunks 0 and 2 of 3, then "capture_complete": the export fails after a short grace
        // instead of keeping the session.
        {"IncompleteCapture", chatPage(QStringLiteral("Cut short"), "<p>Hello</p>"), {}, {},
            QStringLiteral("Capture incomplete: chunks of the page are missing."),
            [](HostilePageTest& test) {
                // The error line names this capture's id, and no note may have been written for
                // the page.
                EXPECT_TRUE(test.log_.contains(QStringLiteral("[ERR] capture_complete called but data incomplete for RID: ")
                    + test.chat_.captureRequestId));
                EXPECT_FALSE(QFileInfo::exists(test.vault_ + kInbox + QStringLiteral("Cut short.md")));
                // Restores whole-page chunking, so the ordinary export that follows receives its
                // page complete.
                test.chat_.missingChunk = -1;
                test.chat_.pageChunkSize = 64 * 1024;
            },
            [](HostilePageTest& test) {
                // (size + 2) / 3 is size / 3 rounded up, which gives exactly three chunks; a page
                // of 1000 bytes splits into 334, 334 and 332.
                test.chat_.pageChunkSize = (test.chat_.page.size() + 2) / 3;
                test.chat_.missingChunk = 1;
                test.invoke();
            }},
        {"WindowOffsetThatIsNoNumber", chatPage(QStringLiteral("Odd"), "<p>Hello</p>"),
            {QStringLiteral("Odd.md")}, QStringLiteral("Hello"), {},
            [windowSet](HostilePageTest& test) {
                const IPCArgs set = windowSet(test);
                // The X offset is still taken, while "12px" is not a number, so Y falls back to 0
                // and is logged with the value it received.
                EXPECT_EQ(set.windowX, 3);
                EXPECT_EQ(set.windowY, 0);
                EXPECT_TRUE(test.log_.contains(
                    QStringLiteral("[WARN] Scroll metric windowScrollY is no usable number: \"12px\"")));
            },
            [](HostilePageTest& test) {
                test.chat_.windowScrollY = QStringLiteral("12px");
                test.invoke();
            }},
    };
}

TEST_P(HostilePageTest, EndsWellAndTheNextExportWorks)
{
    const HostileCase& c = GetParam();
    // Error cases export once. CjkTitle and similar cases export once per expected note, so their
    // second export gets the " 2" name.
    const int exports = std::max<int>(1, int(c.notes.size()));
    for (int i = 0; i < exports; ++i) {
        SCOPED_TRACE(i);
        const std::optional<IPCMessage> reply = exportPage(c.page, c.drive);
        ASSERT_TRUE(reply) << "no reply";
        if (!c.error.isEmpty()) {
            EXPECT_EQ(reply->type, QStringLiteral("error"));
            EXPECT_EQ(reply->error, IPCError {c.error});
        } else {
            EXPECT_EQ(reply->type, QStringLiteral("response"));
            EXPECT_EQ(reply->result->value(QStringLiteral("status")), QStringLiteral("success"));
            const QString text = note(c.notes[i]);
            EXPECT_TRUE(text.contains(c.noteText)) << c.notes[i].toStdString();
        }
        // Every export must bring the status back to Ready and end the session before the next one
        // starts.
        ASSERT_TRUE(waitForStatus(QStringLiteral("Ready")));
        EXPECT_TRUE(sessionEnded());
    }
    if (c.check) {
        c.check(*this);
    }

    // Plain numeric offsets, so an odd value a case left in chat_ cannot affect the closing
    // export.
    chat_.windowScrollX = QStringLiteral("3");
    chat_.windowScrollY = QStringLiteral("-4");
    // The ordinary export proves the app recovered from the hostile case.
    const std::optional<IPCMessage> next = exportPage(chatPage(QStringLiteral("Ordinary"), "<p>Fine.</p>"), {});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, QStringLiteral("response"));
    EXPECT_TRUE(note(QStringLiteral("Ordinary.md")).contains(QStringLiteral("Fine.")));
}

// Test names come from the case names, so a failure names its page.
INSTANTIATE_TEST_SUITE_P(Pages, HostilePageTest, ::testing::ValuesIn(hostileCases()),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

} // namespace
