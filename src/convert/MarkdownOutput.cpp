/*
 * Implements MarkdownOutput's writes, and every write passes through accept. accept first settles
 * an emphasis left pending by the previous write, then adds the written length to the shared work
 * counter. After that the text is either copied as it is or, in single-line mode, folded and has
 * its "|" escaped. A nested output copies its container's mode (as depth 1 or 0) and the counter
 * pointer, and its text comes back through appendNested, which counts it again but does not fold
 * it. Line helpers drop trailing blanks before adding breaks.
 */
#include "convert/MarkdownOutput.h"

#include "convert/MarkdownCharacters.h"

MarkdownOutput MarkdownOutput::nestedBlock() const
{
    MarkdownOutput nested;
    // Any depth becomes 1, so nested text folds as its container's does; appendNested then places
    // it back without folding it a second time.
    nested.singleLine_ = singleLine_ > 0 ? 1 : 0;
    // The counter is shared, so text written into a nested output counts once there and once more
    // when it is placed back.
    nested.work_ = work_;
    return nested;
}

MarkdownOutput MarkdownOutput::nestedInline(QChar before) const
{
    MarkdownOutput nested = nestedBlock();
    nested.before_ = before;
    return nested;
}

MarkdownOutput& MarkdownOutput::operator+=(QStringView text)
{
    write(text);
    return *this;
}

MarkdownOutput& MarkdownOutput::operator+=(QLatin1StringView text)
{
    // In single-line mode the text goes through write to be folded; otherwise it is appended as
    // Latin-1 without building a QString.
    if (singleLine_ > 0) {
        write(QString(text));
    } else if (accept(text.isEmpty() ? QChar() : QChar(text.front()), text.size())) {
        text_ += text;
    }
    return *this;
}

MarkdownOutput& MarkdownOutput::operator+=(QChar c)
{
    write(QStringView(&c, 1));
    return *this;
}

bool MarkdownOutput::accept(QChar first, qsizetype size)
{
    if (size == 0) {
        return false;
    }
    // An empty write returned above, so a pending emphasis waits for the first character actually
    // written.
    if (pendingLength_ > 0) {
        settleEmphasis(first);
    }
    if (work_) {
        *work_ += size;
    }
    return true;
}

void MarkdownOutput::appendNested(QStringView text)
{
    if (accept(text.isEmpty() ? QChar() : text.front(), text.size())) {
        text_ += text;
    }
}

void MarkdownOutput::appendUnfolded(QStringView text)
{
    if (singleLine_ == 0) {
        write(text);
        return;
    }
    if (!accept(text.isEmpty() ? QChar() : text.front(), text.size())) {
        return;
    }
    // Blanks are kept as written; only line breaks become blanks and each "|" gets a backslash.
    for (const QChar c : text) {
        if (c == QLatin1Char('|')) {
            text_ += QLatin1String("\\|");
        } else {
            text_ += c == QLatin1Char('\n') ? QLatin1Char(' ') : c;
        }
    }
}

void MarkdownOutput::write(QStringView text)
{
    if (!accept(text.isEmpty() ? QChar() : text.front(), text.size())) {
        return;
    }
    if (singleLine_ > 0) {
        writeSingleLine(text);
    } else {
        text_ += text;
    }
}

void MarkdownOutput::writeSingleLine(QStringView text)
{
    // Whitespace runs become one blank (none at the start of a cell, which follows "| "); a
    // "|" of the content must not end the cell.
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        text_ += text.mid(runStart, end - runStart);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            flush(i);
            runStart = i + 1;
            // Looks at what is already written, so a run split across writes still yields one
            // blank: "a \n b" after "x" gives "xa b".
            if (lastChar() != QLatin1Char(' ')) {
                text_ += QLatin1Char(' ');
            }
        } else if (c == QLatin1Char('|')) {
            flush(i);
            runStart = i + 1;
            text_ += QLatin1String("\\|");
        }
    }
    flush(text.size());
}

void MarkdownOutput::closeEmphasisBeforePunctuation(qsizetype openedAt, int length)
{
    pendingOpenedAt_ = openedAt;
    pendingLength_ = length;
}

void MarkdownOutput::settleEmphasis(QChar next)
{
    const int length = pendingLength_;
    pendingLength_ = 0;
    // A blank or punctuation lets the delimiters close as written, so nothing is changed.
    if (MarkdownCharacters::isBlank(next) || MarkdownCharacters::isSurelyPunctuation(next)) {
        return;
    }
    const bool strong = length == 2;
    // Runs before the next text is appended, so the closing delimiters are still the last `length`
    // characters; "*a.*" then "b" becomes "<em>a.</em>b".
    text_.replace(text_.size() - length, length, strong ? QLatin1String("</strong>") : QLatin1String("</em>"));
    text_.replace(pendingOpenedAt_, length, strong ? QLatin1String("<strong>") : QLatin1String("<em>"));
}

QChar MarkdownOutput::lastChar() const
{
    // An empty fresh container reports a line break, so its first character counts as a line
    // start.
    return text_.isEmpty() ? before_ : text_.back();
}

bool MarkdownOutput::atLineStart() const
{
    // A cell's content is never at a line start, whatever it follows.
    return singleLine_ == 0 && lastChar() == QLatin1Char('\n');
}

void MarkdownOutput::chopTrailingBlanks()
{
    qsizetype end = text_.size();
    while (end > 0 && (text_.at(end - 1) == QLatin1Char(' ') || text_.at(end - 1) == QLatin1Char('\t'))) {
        --end;
    }
    text_.truncate(end);
}

void MarkdownOutput::escapeLastCharacter()
{
    if (!text_.isEmpty()) {
        text_.insert(text_.size() - 1, QLatin1Char('\\'));
    }
}

void MarkdownOutput::chopBlanksAfter(qsizetype position)
{
    qsizetype end = text_.size();
    // Only blanks past `position` go, so the separator's blank written before a cell stays.
    while (end > position && text_.at(end - 1) == QLatin1Char(' ')) {
        --end;
    }
    text_.truncate(end);
}

void MarkdownOutput::ensureBlankLine()
{
    chopTrailingBlanks();
    // A block at the very start of its container needs no blank line before it.
    if (text_.isEmpty()) {
        return;
    }
    if (!text_.endsWith(QLatin1Char('\n'))) {
        *this += QLatin1String("\n\n");
    } else if (!text_.endsWith(QLatin1String("\n\n"))) {
        *this += QLatin1Char('\n');
    }
}

void MarkdownOutput::ensureLineStart()
{
    chopTrailingBlanks();
    if (!text_.isEmpty() && !text_.endsWith(QLatin1Char('\n'))) {
        *this += QLatin1Char('\n');
    }
}

void MarkdownOutput::appendPrefixed(QStringView text, QStringView first, QStringView rest, bool prefixEmptyLines)
{
    qsizetype pos = 0;
    bool firstLine = true;
    // An empty text still enters once, so `first` is written even when there is no line.
    while (pos <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
        if (end < 0) {
            end = text.size();
        }
        const QStringView line = text.mid(pos, end - pos);
        if (firstLine) {
            write(first);
        } else if (prefixEmptyLines || !line.isEmpty()) {
            write(rest);
        }
        // Line content is appended unfolded and the breaks are written separately; "a\n\nb" with
        // "> " and no empty-line prefix gives "> a\n\n> b".
        appendNested(line);
        firstLine = false;
        if (end == text.size()) {
            break;
        }
        write(u"\n");
        pos = end + 1;
    }
}

QStringView MarkdownOutput::trimBlankLines(QStringView text)
{
    qsizetype start = 0;
    qsizetype lineStart = 0;
    while (start < text.size() && text.at(start).isSpace()) {
        if (text.at(start) == QLatin1Char('\n')) {
            lineStart = start + 1;
        }
        ++start;
    }
    // Whitespace only: an empty view.
    if (start == text.size()) {
        return {};
    }
    qsizetype end = text.size();
    while (end > lineStart && text.at(end - 1).isSpace()) {
        --end;
    }
    // Cut at the start of the first solid line: "  \n  x  \n" gives "  x".
    return text.mid(lineStart, end - lineStart);
}
