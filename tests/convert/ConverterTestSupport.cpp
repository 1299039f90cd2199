/*
 * Test helpers shared by the converter tests. They pin the process to UTC, read fixture pages and
 * expected notes, strip front matter, and drive a MarkdownConverter the way the export does.
 * `convert` builds a converter at `referenceTime()` and hands it to `run`, which installs hooks,
 * makes a dry run and then the real run, and copies every result into a `Conversion`.
 * `HookRecorder` gathers hook output under a mutex for tests that run the converter themselves.
 * `parseGfm` turns a note into a cmark-gfm tree with the table and strikethrough extensions
 * attached.
 */
#include "ConverterTestSupport.h"

#include "convert/MarkdownConverter.h"

#include <algorithm>
#include "support/TestSupport.h"

#include <QTimeZone>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <ctime>

namespace {

// Day labels and front matter use the local time zone; pin it for every test of the program.
const bool utcZone = [] {
    qputenv("TZ", "UTC");
    // Setting TZ alone does not change the C library's zone; tzset makes the time functions reread
    // it. The static initializer runs before any test does.
    tzset();
    return true;
}();

} // namespace

namespace convtest {

QDateTime referenceTime()
{
    return QDateTime(QDate(2025, 1, 2), QTime(10, 0));
}

QString page(const QString& name)
{
    return testsupport::readFixture(QStringLiteral("convert/") + name);
}

QString expected(const QString& name)
{
    return testsupport::readFixture(QStringLiteral("convert/") + name);
}

QString body(const QString& note)
{
    // The search starts at index 3 so the opening "---" at the start is not matched. For
    // "---\ntitle: x\n---\nBody", close is 12 and mid(16) gives "\nBody", keeping the newline
    // after the closing fence. A note without a closing fence is returned whole.
    const qsizetype close = note.indexOf(QLatin1String("\n---"), 3);
    return close < 0 ? note : note.mid(close + 4);
}

void HookRecorder::attach(MarkdownConverter& converter)
{
    // Both hooks capture this, so the recorder must outlive every call the converter makes to
    // them.
    converter.logger = [this](const QString& text) {
        std::lock_guard lock(mutex_);
        lines_.append(text);
    };
    converter.onRequestDownload = [this](const QString& url) {
        std::lock_guard lock(mutex_);
        requests_.append(url);
    };
}

QStringList HookRecorder::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

QStringList HookRecorder::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool HookRecorder::logged(const QString& fragment) const
{
    std::lock_guard lock(mutex_);
    for (const QString& line : lines_) {
        if (line.contains(fragment)) {
            return true;
        }
    }
    return false;
}

namespace {

Conversion run(MarkdownConverter& converter)
{
    Conversion result;
    converter.logger = [&result](const QString& text) { result.log.append(text); };
    QStringList* requests = &result.dryRunRequests;
    // The lambda holds a reference to the pointer, not to a list, so reassigning it below sends
    // later requests to result.requests. Each request is answered at once, with the address's own
    // UTF-8 bytes as the file content.
    converter.onRequestDownload = [&converter, &requests](const QString& url) {
        requests->append(url);
        converter.saveDownloadedFile(url, url.toUtf8(), std::nullopt);
    };
    converter.setTotalAssets(0);
    // The dry run's log lines also land in result.log, ahead of the real run's lines.
    converter.process(true);
    // Requests made from here on belong to the real run and are kept apart from the dry run's.
    requests = &result.requests;
    result.note = converter.process(false);
    result.title = converter.title();
    result.suggestedFilename = converter.suggestedFilename();
    result.totalAssets = converter.totalAssets();
    result.processedAssets = converter.processedAssets();
    result.assets = converter.assets();
    return result;
}

} // namespace

Conversion convert(const QString& html, const std::optional<QString>& chatUrl)
{
    MarkdownConverter converter(html, std::nullopt, referenceTime(), chatUrl);
    return run(converter);
}

Conversion convert(const QByteArray& utf8Html, const std::optional<QString>& chatUrl)
{
    MarkdownConverter converter(utf8Html, std::nullopt, referenceTime(), chatUrl);
    return run(converter);
}

void expectNote(const NoteCase& noteCase)
{
    const Conversion result = convert(page(QString::fromLatin1(noteCase.page)));
    // Comparing std::string values lets gtest print both texts on failure, with the case's rule as
    // the message.
    EXPECT_EQ(body(result.note).toStdString(), expected(QString::fromLatin1(noteCase.note)).toStdString())
        << noteCase.rule;
}

TEST_P(FixtureNote, GivesTheExpectedNote)
{
    expectNote(GetParam());
}

std::string noteCaseName(const ::testing::TestParamInfo<NoteCase>& info)
{
    std::string name = info.param.page;
    // For "user-messages.html" this gives "user-messages", and the replace below gives
    // "user_messages". gtest test names take only letters, digits and underscores. A name without
    // a dot is kept whole, since find returns npos.
    name = name.substr(0, name.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

GfmDocument parseGfm(const QString& markdown)
{
    // Registers the core extensions so that the lookups by name below find "table" and
    // "strikethrough".
    cmark_gfm_core_extensions_ensure_registered();
    // The parser is freed when this function returns. The document returned by cmark_parser_finish
    // is owned by the caller and is freed through cmark_node_free in GfmDocument.
    std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
        cmark_parser_new(CMARK_OPT_DEFAULT), &cmark_parser_free);
    cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension("table"));
    cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension("strikethrough"));
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), static_cast<size_t>(utf8.size()));
    return GfmDocument(cmark_parser_finish(parser.get()), &cmark_node_free);
}

} // namespace convtest
