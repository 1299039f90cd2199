#include "convert/MarkdownSpans.h"

#include "convert/MarkdownCharacters.h"
#include "convert/MarkdownOutput.h"
#include "convert/MarkdownText.h"

#include <QRegularExpression>

#include <algorithm>

using namespace MarkdownCharacters;

qsizetype MarkdownSpans::longestBacktickRun(QStringView text)
{
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

void MarkdownSpans::writeEmphasis(QString inner, bool strong, MarkdownOutput& out)
{
    // A blank line would end the paragraph in the middle of the emphasis.
    if (inner.contains(QLatin1String("\n\n"))) {
        static const QRegularExpression blankLines(QStringLiteral("\\n[ \\t]*(?:\\n[ \\t]*)+"));
        inner.replace(blankLines, QStringLiteral("\n"));
    }
    // Emphasis must not start or end with a blank; keep such blanks outside the delimiters.
    qsizetype start = 0;
    qsizetype end = inner.size();
    while (start < end && inner.at(start).isSpace()) {
        ++start;
    }
    while (end > start && inner.at(end - 1).isSpace()) {
        --end;
    }
    // At a line start blanks would indent the line into a code block or a list item.
    if (!out.atLineStart()) {
        out += QStringView(inner).left(start);
    }
    if (start == end) {
        return;
    }
    const QStringView content = QStringView(inner).mid(start, end - start);
    const QChar before = out.lastChar();
    const QChar first = content.front();
    const QChar last = content.back();
    // "*" opens only where it is left-flanking: before a letter, or after a blank or
    // punctuation; next to another "*" the runs would join. Where it cannot, the HTML tags
    // (which Obsidian renders) always do.
    const bool opens = before != QLatin1Char('*') && first != QLatin1Char('*') && last != QLatin1Char('*')
        && (!isPerhapsPunctuation(first) || isBlank(before) || isSurelyPunctuation(before));
    if (!opens) {
        out += strong ? QLatin1String("<strong>") : QLatin1String("<em>");
        out.appendNested(content);
        out += strong ? QLatin1String("</strong>") : QLatin1String("</em>");
    } else {
        const QLatin1StringView delimiter = strong ? QLatin1StringView("**") : QLatin1StringView("*");
        const qsizetype openedAt = out.size();
        out += delimiter;
        out.appendNested(content);
        out += delimiter;
        if (isPerhapsPunctuation(last)) {
            out.closeEmphasisBeforePunctuation(openedAt, int(delimiter.size()));
        }
    }
    out += QStringView(inner).mid(end);
}

void MarkdownSpans::writeCode(const QString& text, MarkdownOutput& out)
{
    if (out.lastChar() == QLatin1Char('`')) {
        // Backticks right before would join the opening run and end the span elsewhere.
        out += QLatin1String("<code>");
        MarkdownText::append(out, text, MarkdownText::Context::Line);
        out += QLatin1String("</code>");
        return;
    }
    // A backtick string longer than any inside; padded where the code starts or ends with a
    // backtick, or with a blank at both ends (a renderer strips one from each end).
    const qsizetype run = longestBacktickRun(text);
    const bool blankEnds = text.front() == QLatin1Char(' ') && text.back() == QLatin1Char(' ');
    const QString fence(run + 1, QLatin1Char('`'));
    const QLatin1StringView pad = run > 0 || blankEnds ? QLatin1StringView(" ") : QLatin1StringView();
    QString span;
    span.reserve(text.size() + 2 * (fence.size() + pad.size()));
    span += fence;
    span += pad;
    span += text;
    span += pad;
    span += fence;
    // In a cell too the code keeps its blanks: only a "|" is escaped.
    out.appendUnfolded(span);
}
