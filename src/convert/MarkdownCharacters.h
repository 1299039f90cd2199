#pragma once

#include <QChar>
#include <QStringView>

// The character classes of CommonMark's inline rules. Renderers disagree on whether symbols
// (currency, arrows, emoji) are punctuation, so the rules that must hold in every renderer ask
// either "surely punctuation" or "perhaps punctuation".
namespace MarkdownCharacters {

inline bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60)
        || (u >= 0x7B && u <= 0x7E);
}

// Blank for emphasis: a line start or end counts as one too.
inline bool isBlank(QChar c)
{
    return c.isSpace();
}

inline bool isSurelyPunctuation(QChar c)
{
    return isAsciiPunctuation(c) || (c.unicode() >= 0x80 && c.isPunct());
}

inline bool isPerhapsPunctuation(QChar c)
{
    return isAsciiPunctuation(c) || (c.unicode() >= 0x80 && (c.isPunct() || c.isSymbol() || c.isSurrogate()));
}

// "&name;", "&#123;" or "&#x1F;" from `at`; a run that reaches the end of the node might be
// completed by what follows, so it counts too.
inline bool startsEntity(QStringView text, qsizetype at)
{
    constexpr qsizetype longest = 32;
    qsizetype i = at + 1;
    if (i < text.size() && text.at(i) == QLatin1Char('#')) {
        ++i;
        if (i < text.size() && (text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'))) {
            ++i;
        }
    }
    const qsizetype runStart = i;
    while (i < text.size() && i - at <= longest) {
        const char16_t u = text.at(i).unicode();
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum) {
            return u == ';' && i > runStart;
        }
        ++i;
    }
    return i == text.size();
}

} // namespace MarkdownCharacters
