#include "convert/MarkdownText.h"

#include "convert/MarkdownCharacters.h"
#include "convert/MarkdownOutput.h"

#include <array>
#include <string_view>

using namespace MarkdownCharacters;

namespace {

constexpr QChar none = QChar(0);   // the end of the text node: whatever follows is unknown

bool isLetterOrDigit(QChar c)
{
    return c.isLetterOrNumber();
}

// The characters whose escape depends on where they stand (all ASCII).
bool mayNeedEscape(QChar c)
{
    static constexpr auto table = [] {
        std::array<bool, 128> special {};
        for (const char c : std::string_view("\n\\`[]*~_<&$%=")) {
            special[static_cast<unsigned char>(c)] = true;
        }
        return special;
    }();
    return c.unicode() < 128 && table[c.unicode()];
}

bool isLineBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Whether `c` could start an HTML tag, comment, declaration or autolink after "<" (or whether
// it is unknown, past the end of the node).
bool opensHtml(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '/' || u == '!' || u == '?';
}

// The one character of a line start that must be escaped so that the line stays text: a
// heading, quote, list item, thematic break, setext underline or table delimiter row. `line`
// runs to the end of the line or of the node, whichever comes first (what follows the node is
// unknown, so a marker there counts). -1 for none.
qsizetype blockMarkerAt(QStringView line)
{
    if (line.isEmpty()) {
        return -1;
    }
    const QChar first = line.front();
    const auto endsAt = [&](qsizetype i) { return i == line.size() ? true : isLineBlank(line.at(i)); };
    const auto onlyOf = [&](QLatin1StringView chars) {
        for (const QChar c : line) {
            if (!chars.contains(c)) {
                return false;
            }
        }
        return true;
    };
    switch (first.unicode()) {
    case '#': {
        qsizetype run = 0;
        while (run < line.size() && line.at(run) == QLatin1Char('#')) {
            ++run;
        }
        return run <= 6 && endsAt(run) ? 0 : -1;
    }
    case '>':
        return 0;
    case '+':
    case '*':
        return endsAt(1) ? 0 : -1;
    case '_':
        return onlyOf(QLatin1StringView("_ \t")) ? 0 : -1;
    case '-':
        // A list item, a thematic break, a setext underline ("-" alone or in a run) or a table
        // delimiter row ("---|---").
        return endsAt(1) || onlyOf(QLatin1StringView("-:| \t")) ? 0 : -1;
    case '=':
        return onlyOf(QLatin1StringView("= \t")) ? 0 : -1;
    case '|':
    case ':':
        if (line.contains(QLatin1Char('-')) && onlyOf(QLatin1StringView("-:| \t"))) {
            return line.indexOf(QLatin1Char('-'));
        }
        return -1;
    default:
        break;
    }
    if (first.unicode() >= '0' && first.unicode() <= '9') {
        qsizetype digits = 0;
        while (digits < line.size() && digits < 10 && line.at(digits).unicode() >= '0'
            && line.at(digits).unicode() <= '9') {
            ++digits;
        }
        if (digits <= 9 && digits < line.size()
            && (line.at(digits) == QLatin1Char('.') || line.at(digits) == QLatin1Char(')')) && endsAt(digits + 1)) {
            return digits;
        }
    }
    return -1;
}

// The first "#" of a heading's closing run ("Ends with #"), which would otherwise be dropped.
qsizetype closingHashes(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    qsizetype start = end;
    while (start > 0 && text.at(start - 1) == QLatin1Char('#')) {
        --start;
    }
    if (start == end) {
        return -1;
    }
    qsizetype before = start;
    while (before > 0 && text.at(before - 1).isSpace()) {
        --before;
    }
    return start == 0 || before < start ? start : -1;
}

} // namespace

void MarkdownText::append(MarkdownOutput& out, QStringView text, Context context)
{
    const bool oneLine = context == Context::Heading || context == Context::Line || out.singleLine();
    const bool flow = context == Context::Flow;
    const qsizetype closingHash = context == Context::Heading ? closingHashes(text) : -1;
    const qsizetype size = text.size();
    // Blanks at either end of the node may be moved away (out of an emphasis) or met by
    // anything: only blanks with text beyond them, inside the node, count as neighbours.
    qsizetype firstSolid = 0;
    while (firstSolid < size && text.at(firstSolid).isSpace()) {
        ++firstSolid;
    }
    qsizetype lastSolid = size - 1;
    while (lastSolid >= 0 && text.at(lastSolid).isSpace()) {
        --lastSolid;
    }

    qsizetype i = 0;
    qsizetype runStart = 0;
    bool lineStart = flow && out.atLineStart();
    qsizetype escapeAt = -1;   // a line-start marker found ahead

    const auto flush = [&](qsizetype end) {
        if (end > runStart) {
            out += text.mid(runStart, end - runStart);
        }
    };
    const auto escapeHere = [&] {
        flush(i);
        out += QLatin1Char('\\');
        runStart = i;
    };

    if (lineStart) {
        // Source indentation at the start of a line would turn into a code block.
        while (i < size && text.at(i).isSpace()) {
            ++i;
        }
        runStart = i;
    }
    while (i < size) {
        if (lineStart) {
            lineStart = false;
            qsizetype j = i;
            int columns = 0;
            while (j < size && isLineBlank(text.at(j))) {
                columns += text.at(j) == QLatin1Char('\t') ? 4 - columns % 4 : 1;
                ++j;
            }
            if (columns >= 4) {
                flush(i);
                i = j;
                runStart = j;
            }
            qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), j);
            if (lineEnd < 0) {
                lineEnd = size;
            }
            const qsizetype marker = blockMarkerAt(text.mid(j, lineEnd - j));
            if (marker >= 0) {
                escapeAt = j + marker;
            }
            if (i == size) {
                break;
            }
        }
        const QChar c = text.at(i);
        if (!mayNeedEscape(c) && i != escapeAt && i != closingHash) {
            // Letters, digits, blanks and most punctuation: the usual case, kept as it is.
            ++i;
            continue;
        }
        const QChar prev = i > 0 ? text.at(i - 1) : out.lastChar();
        const QChar next = i + 1 < size && i < lastSolid ? text.at(i + 1) : none;
        const QChar before = i > firstSolid ? prev : none;
        bool escape = i == escapeAt || i == closingHash;
        switch (c.unicode()) {
        case '\n':
            if (oneLine) {
                flush(i);
                out += QLatin1Char(' ');
                runStart = i + 1;
            } else {
                lineStart = flow;
            }
            break;
        case '\\':
            escape = escape || next == none || next == QLatin1Char('\n') || isAsciiPunctuation(next);
            break;
        case '`':
        case '[':
            escape = true;
            break;
        case ']':
            escape = escape || context == Context::LinkLabel;
            break;
        case '~':
            // Strikethrough: cmark-gfm lets even a "~" between blanks upset the emphasis
            // around it.
            escape = true;
            break;
        case '*':
            // Only a run between blanks can neither open nor close.
            escape = escape || !(before != none && isBlank(before) && next != none && isBlank(next));
            break;
        case '_':
            // Inside a word "_" neither opens nor closes (snake_case stays as it is).
            escape = escape
                || !((before != none && isBlank(before) && next != none && isBlank(next))
                    || (isLetterOrDigit(prev) && isLetterOrDigit(next)));
            break;
        case '<':
            escape = escape || opensHtml(next);
            break;
        case '&':
            escape = escape || startsEntity(text, i);
            break;
        case '$':
            // Obsidian's math opens at a "$" before anything but a blank.
            escape = escape || next == none || !isBlank(next);
            break;
        case '%':
            // "%%" opens an Obsidian comment, which hides the text.
            escape = escape || next == QLatin1Char('%') || next == none;
            break;
        case '=':
            // "==" before a non-blank opens an Obsidian highlight.
            escape = escape
                || (next == QLatin1Char('=') && (i + 1 >= lastSolid || !isBlank(text.at(i + 2))));
            break;
        default:
            break;
        }
        if (escape) {
            escapeHere();
        }
        ++i;
    }
    flush(size);
}

QString MarkdownText::escaped(QStringView text, Context context)
{
    // Written after a blank, as a word of its own.
    MarkdownOutput out = MarkdownOutput().nestedInline(QLatin1Char(' '));
    append(out, text, context);
    return out.take();
}
