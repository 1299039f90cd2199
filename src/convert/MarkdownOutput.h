#pragma once

#include <QString>
#include <QStringView>

// The Markdown text being written for one node and the few operations that lay it out: blocks
// after a blank line, lines after a line break, prefixes before every line. Nested constructs
// (quotes, list items, emphasis, link texts) are written into an output of their own, made
// from their container's, and then placed into it.
//
// An output knows what comes before its first character (a line start, or the delimiter that
// opens it), so that text can be escaped for where it lands. Table cells are written straight
// into the output in single-line mode: line breaks fold into one blank and a "|" of the text
// is escaped, once, however deeply cells nest.
class MarkdownOutput {
public:
    // A block container: its first character starts a line.
    MarkdownOutput() = default;
    // An output for content nested in this one: a block (quote, list item) that starts a line,
    // or inline content written right after `before` (an opening delimiter or bracket). It
    // shares this output's single-line mode and work count; its text goes back with
    // appendNested.
    MarkdownOutput nestedBlock() const;
    MarkdownOutput nestedInline(QChar before) const;

    const QString& text() const { return text_; }
    QString take()
    {
        pendingLength_ = 0;
        return std::move(text_);
    }
    bool isEmpty() const { return text_.isEmpty(); }
    qsizetype size() const { return text_.size(); }
    void reserve(qsizetype size) { text_.reserve(size); }

    MarkdownOutput& operator+=(QStringView text);
    MarkdownOutput& operator+=(QLatin1StringView text);
    MarkdownOutput& operator+=(QChar c);
    // Text of a nested output, already laid out for this output's mode.
    void appendNested(QStringView text);
    // Text whose blanks matter (a code span): in single-line mode only line breaks fold and a
    // "|" is escaped.
    void appendUnfolded(QStringView text);

    // The character before the next one written: a line break at a line start.
    QChar lastChar() const;
    bool atLineStart() const;
    bool singleLine() const { return singleLine_ > 0; }
    void beginSingleLine() { ++singleLine_; }
    void endSingleLine() { --singleLine_; }

    // Puts a backslash before the last character written.
    void escapeLastCharacter();
    // Drops blanks written after `position` at the end of the text (a cell's last blank).
    void chopBlanksAfter(qsizetype position);

    // A block starts after a blank line (or at the very start of its container).
    void ensureBlankLine();
    void ensureLineStart();
    // Puts `first` before the first line of `text` and `rest` before every further line (empty
    // ones too when `prefixEmptyLines`); linear in the text.
    void appendPrefixed(QStringView text, QStringView first, QStringView rest, bool prefixEmptyLines);

    // An emphasis just closed with `length` delimiters after punctuation: it closes only when
    // a blank or punctuation follows. Should the next character be anything else, both
    // delimiters (the opening one at `openedAt`) become the HTML tags, which always close.
    void closeEmphasisBeforePunctuation(qsizetype openedAt, int length);

    // Every character written counts into `counter`, shared by the outputs nested in this one.
    void countWorkInto(qint64* counter) { work_ = counter; }

    // Drops leading blank lines and trailing whitespace; the first line keeps its indentation.
    static QStringView trimBlankLines(QStringView text);

private:
    // Before `size` characters starting with `first` are written: settles a pending emphasis
    // and counts the work. False when there is nothing to write.
    bool accept(QChar first, qsizetype size);
    void write(QStringView text);
    void writeSingleLine(QStringView text);
    void settleEmphasis(QChar next);
    void chopTrailingBlanks();

    QString text_;
    QChar before_ = QLatin1Char('\n');
    int singleLine_ = 0;
    qint64* work_ = nullptr;
    // An emphasis whose closing delimiters end the text and close only before punctuation.
    qsizetype pendingOpenedAt_ = -1;
    int pendingLength_ = 0;
};
