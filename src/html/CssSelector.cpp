/*
 * Parses a CSS selector group into chains of compounds joined by combinators, and matches elements
 * against them. SelectorParser reads the text once with a single position. It builds each chain
 * left to right and throws SelectorError, carrying the position, at the first fault;
 * pseudo-classes and the + and ~ combinators are rejected. Matching runs right to left: the last
 * compound is tested on the element, and earlier ones on its parent (child) or on any ancestor
 * (descendant), never climbing past the scope node. Attribute tests that no element can pass are
 * flagged while parsing, so matching rejects their compound at once.
 */
#include "html/CssSelector.h"

#include "html/HtmlNode.h"

#include <QStringMatcher>

#include <algorithm>
#include <vector>

namespace {

// Only these five characters count as whitespace; other Unicode spaces are ordinary characters.
bool isCssWhitespace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

bool isIdentStart(QChar c)
{
    const char16_t u = c.unicode();
    // Backslash starts an identifier so that an escape can open a name, and every code unit at or
    // above 0x80 counts as a name character. Digits may continue a name but not start a tag.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == '-' || u >= 0x80
        || u == '\\';
}

bool isIdentChar(QChar c)
{
    const char16_t u = c.unicode();
    return isIdentStart(c) || (u >= '0' && u <= '9');
}

// Returns -1 for a non-hex character, so a single call serves both as the test and as the value.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// True when the whitespace-separated list `list` contains `token` (no allocation).
bool containsToken(QStringView list, QStringView token)
{
    // Splits on CSS whitespace at each pass, so for the list "x  btn y" the token "btn" is found
    // as the second token.
    qsizetype i = 0;
    const qsizetype n = list.size();
    while (i < n) {
        while (i < n && isCssWhitespace(list[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && !isCssWhitespace(list[i]))
            ++i;
        // Lengths are compared first, so most tokens are rejected without comparing characters.
        if (i - start == token.size() && list.mid(start, i - start) == token)
            return true;
    }
    return false;
}

enum class AttrOp { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };

struct AttrTest {
    QString name;   // lower case
    AttrOp op = AttrOp::Exists;
    QString value;
    // Substring tests search with a skip table made once: the page walk runs them on the
    // class of nearly every element.
    QStringMatcher matcher;
};

struct Compound {
    QString tag;   // lower case; empty for any element
    HtmlTag tagId = HtmlTag::Other;   // the tag the name stands for, if any
    std::vector<QString> ids;
    std::vector<QString> classes;
    std::vector<AttrTest> attrs;
    bool never = false;   // a test no element can pass, such as [a^=""]
};

enum class Combinator { Descendant, Child };

// Compounds left to right; combinators[i] joins compounds[i] and compounds[i + 1].
struct Complex {
    std::vector<Compound> compounds;
    std::vector<Combinator> combinators;
};

bool attrMatches(const AttrTest& t, QStringView value)
{
    switch (t.op) {
    case AttrOp::Exists:
        return true;
    case AttrOp::Equals:
        return value == t.value;
    case AttrOp::Includes:
        return containsToken(value, t.value);
    case AttrOp::DashMatch:
        // The value must equal the test value or continue with '-': "en-US" passes |=en, while
        // "english" does not.
        return value.startsWith(t.value)
            && (value.size() == t.value.size() || value[t.value.size()] == QLatin1Char('-'));
    case AttrOp::Prefix:
        return value.startsWith(t.value);
    case AttrOp::Suffix:
        return value.endsWith(t.value);
    case AttrOp::Substring:
        return t.matcher.indexIn(value) >= 0;
    }
    return false;
}

} // namespace

struct CssSelector::Parsed {
    std::vector<Complex> complexes;

    static bool compoundMatches(const Compound& c, const HtmlNode& e)
    {
        if (c.never)
            return false;
        // A name that stands for an HtmlTag is compared as that tag; any other name only with
        // the names of the elements that stand for none.
        if (!c.tag.isEmpty() && (e.tag() != c.tagId || (c.tagId == HtmlTag::Other && e.tagName() != c.tag)))
            return false;
        if (!c.ids.empty()) {
            // Every #id of the compound must equal the element's single id value, so "#a#b"
            // matches no element.
            const HtmlAttribute* id = e.findAttr(u"id");
            if (!id)
                return false;
            for (const QString& want : c.ids) {
                if (id->value != want)
                    return false;
            }
        }
        if (!c.classes.empty()) {
            // Every class must be one of the element's class tokens, in any order: ".a.b" matches
            // class="b x a".
            const HtmlAttribute* cls = e.findAttr(u"class");
            if (!cls)
                return false;
            for (const QString& want : c.classes) {
                if (!containsToken(cls->value, want))
                    return false;
            }
        }
        for (const AttrTest& t : c.attrs) {
            const HtmlAttribute* a = e.findAttr(t.name);
            // A missing attribute fails every test, presence included.
            if (!a || !attrMatches(t, a->value))
                return false;
        }
        return true;
    }

    // Right to left: compounds[index] against `e`, then the rest against its ancestors, none
    // of them above `scope`.
    static bool complexMatches(const Complex& cx, size_t index, const HtmlNode& e,
        const HtmlNode* scope)
    {
        if (!compoundMatches(cx.compounds[index], e))
            return false;
        // The leftmost compound has matched, so the whole chain holds.
        if (index == 0)
            return true;
        // More compounds remain but the element is the scope itself, and ancestors outside the
        // scope take no part.
        if (&e == scope)
            return false;
        const Combinator comb = cx.combinators[index - 1];
        for (const HtmlNode* p = e.parent(); p; p = p->parent()) {
            if (complexMatches(cx, index - 1, *p, scope))
                return true;
            // A child combinator tries only the direct parent. A descendant one tries each
            // ancestor in turn, backtracking, and stops after the scope. For "ul > li a", the a is
            // tested first; then each ancestor is tried as the li, and the ul must be that li's
            // parent.
            if (comb == Combinator::Child || p == scope)
                break;
        }
        return false;
    }
};

namespace {

class SelectorParser {
public:
    explicit SelectorParser(const QString& text) : s_(text) {}

    // The group needs at least one member; "a,,b", "a," and ", a" all fail.
    std::vector<Complex> parseGroup()
    {
        std::vector<Complex> group;
        skipWhitespace();
        if (atEnd())
            fail(QStringLiteral("the selector is empty"));
        for (;;) {
            group.push_back(parseComplex());
            skipWhitespace();
            if (atEnd())
                break;
            if (peek() != QLatin1Char(','))
                fail(QStringLiteral("unexpected '%1'").arg(peek()));
            ++pos_;
            skipWhitespace();
            if (atEnd() || peek() == QLatin1Char(','))
                fail(QStringLiteral("empty member in a selector group"));
        }
        return group;
    }

private:
    // The message quotes the whole selector and the 0-based UTF-16 index where reading stopped.
    [[noreturn]] void fail(const QString& what) const
    {
        throw SelectorError(QStringLiteral("Malformed selector \"%1\": %2 at position %3")
                                .arg(s_, what)
                                .arg(pos_)
                                .toStdString());
    }

    bool atEnd() const { return pos_ >= s_.size(); }
    // Callers test atEnd() first; peek() does no bounds check.
    QChar peek() const { return s_[pos_]; }

    bool skipWhitespace()
    {
        const qsizetype start = pos_;
        while (!atEnd() && isCssWhitespace(peek()))
            ++pos_;
        // Reports whether anything was skipped, which parseComplex needs to tell a descendant
        // combinator from characters stuck to a compound.
        return pos_ > start;
    }

    Complex parseComplex()
    {
        Complex cx;
        cx.compounds.push_back(parseCompound(true));
        for (;;) {
            // In "a b" the whitespace makes a descendant combinator. "a>b" needs none. In "a$b"
            // the '$' follows with no whitespace and fails as unexpected.
            const bool hadWhitespace = skipWhitespace();
            if (atEnd() || peek() == QLatin1Char(','))
                return cx;
            const QChar c = peek();
            Combinator comb = Combinator::Descendant;
            if (c == QLatin1Char('>')) {
                ++pos_;
                skipWhitespace();
                if (atEnd() || peek() == QLatin1Char(','))
                    fail(QStringLiteral("a combinator without a selector after it"));
                comb = Combinator::Child;
            } else if (c == QLatin1Char('+') || c == QLatin1Char('~')) {
                fail(QStringLiteral("unsupported combinator '%1'").arg(c));
            } else if (!hadWhitespace) {
                fail(QStringLiteral("unexpected '%1'").arg(c));
            }
            cx.combinators.push_back(comb);
            cx.compounds.push_back(parseCompound(false));
        }
    }

    Compound parseCompound(bool first)
    {
        Compound c;
        const qsizetype start = pos_;
        // A '*' leaves the tag empty, which matches any element, so "*.x" means the same as ".x".
        if (!atEnd() && peek() == QLatin1Char('*')) {
            ++pos_;
        } else if (!atEnd() && isIdentStart(peek())) {
            // The tag is lower-cased and mapped to an HtmlTag once here, so matching compares tag
            // ids rather than names.
            c.tag = parseIdentifier().toLower();
            c.tagId = htmlTagNamed(c.tag);
        }
        while (!atEnd()) {
            const QChar ch = peek();
            if (ch == QLatin1Char('#')) {
                ++pos_;
                c.ids.push_back(parseName(QStringLiteral("an id after '#'")));
            } else if (ch == QLatin1Char('.')) {
                ++pos_;
                c.classes.push_back(parseName(QStringLiteral("a class name after '.'")));
            } else if (ch == QLatin1Char('[')) {
                parseAttribute(c);
            } else if (ch == QLatin1Char(':')) {
                ++pos_;
                // The name is read only for the message; every pseudo-class fails, "::before"
                // included.
                const QString name = atEnd() || (!isIdentChar(peek()) && peek() != QLatin1Char(':'))
                    ? QString()
                    : parseRawName();
                fail(QStringLiteral("unsupported pseudo-class ':%1'").arg(name));
            } else if (ch == QLatin1Char(']')) {
                fail(QStringLiteral("unbalanced ']'"));
            } else {
                break;
            }
        }
        // Nothing was read, so the message is picked from the character found. ">a" fails as a
        // combinator with no selector before it; "a > > b" fails as two combinators in a row.
        if (pos_ == start) {
            if (atEnd())
                fail(QStringLiteral("a combinator without a selector after it"));
            const QChar ch = peek();
            if (first && (ch == QLatin1Char('>') || ch == QLatin1Char('+') || ch == QLatin1Char('~')))
                fail(QStringLiteral("a combinator without a selector before it"));
            if (ch == QLatin1Char('>') || ch == QLatin1Char('+') || ch == QLatin1Char('~'))
                fail(QStringLiteral("two combinators in a row"));
            if (ch == QLatin1Char('"') || ch == QLatin1Char('\''))
                fail(QStringLiteral("a quoted string outside an attribute test"));
            fail(QStringLiteral("unexpected '%1'").arg(ch));
        }
        return c;
    }

    QString parseRawName()
    {
        QString name;
        // Colons are accepted so that a double-colon name is reported whole.
        while (!atEnd() && (isIdentChar(peek()) || peek() == QLatin1Char(':')))
            name.append(s_[pos_++]);
        return name;
    }

    QString parseName(const QString& expected)
    {
        // Ids and class names are tested with isIdentChar, so ".1a" reads "1a" although a tag
        // cannot start with a digit.
        if (atEnd() || !isIdentChar(peek()))
            fail(QStringLiteral("expected %1").arg(expected));
        return parseIdentifier();
    }

    // An identifier with CSS escapes ("\31 0", "\:"), read until a character that cannot be
    // part of one.
    QString parseIdentifier()
    {
        QString out;
        // Escapes are decoded while reading: "\31 0" gives hex 31, the character '1', drops the
        // single space that ends the escape, then appends '0', giving "10".
        while (!atEnd() && isIdentChar(peek())) {
            if (peek() == QLatin1Char('\\'))
                appendEscape(out);
            else
                out.append(s_[pos_++]);
        }
        return out;
    }

    void appendEscape(QString& out)
    {
        ++pos_;   // the backslash
        if (atEnd())
            fail(QStringLiteral("a backslash at the end"));
        if (hexValue(peek()) >= 0) {
            char32_t code = 0;
            int digits = 0;
            // At most six hex digits belong to one escape; a seventh is an ordinary character.
            while (!atEnd() && digits < 6 && hexValue(peek()) >= 0) {
                code = code * 16 + char32_t(hexValue(peek()));
                ++pos_;
                ++digits;
            }
            if (!atEnd() && isCssWhitespace(peek()))
                ++pos_;
            // Zero, a value past U+10FFFF, or a surrogate becomes U+FFFD.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            // fromUcs4 writes a surrogate pair for a code above U+FFFF.
            out.append(QString::fromUcs4(&code, 1));
            return;
        }
        // A non-hex escape keeps the next character literally, so "\:" gives ":".
        out.append(s_[pos_++]);
    }

    void parseAttribute(Compound& c)
    {
        ++pos_;   // '['
        skipWhitespace();
        if (atEnd())
            fail(QStringLiteral("unclosed '['"));
        if (!isIdentStart(peek()))
            fail(QStringLiteral("expected an attribute name"));
        AttrTest t;
        t.name = parseIdentifier().toLower();
        skipWhitespace();
        if (atEnd())
            fail(QStringLiteral("unclosed '['"));
        // "[href]" is a presence test with no operator or value.
        if (peek() == QLatin1Char(']')) {
            ++pos_;
            c.attrs.push_back(std::move(t));
            return;
        }
        t.op = parseOperator();
        skipWhitespace();
        if (atEnd())
            fail(QStringLiteral("unclosed '['"));
        const QChar q = peek();
        if (q == QLatin1Char('"') || q == QLatin1Char('\'')) {
            // A quoted value may be empty or hold whitespace; an unquoted value must be non-empty
            // and stops at whitespace or ']'.
            t.value = parseQuoted(q);
        } else {
            while (!atEnd() && !isCssWhitespace(peek()) && peek() != QLatin1Char(']')) {
                const QChar ch = peek();
                if (ch == QLatin1Char('"') || ch == QLatin1Char('\'') || ch == QLatin1Char('['))
                    fail(QStringLiteral("unexpected '%1' in an attribute value").arg(ch));
                if (ch == QLatin1Char('\\'))
                    appendEscape(t.value);
                else
                    t.value.append(s_[pos_++]);
            }
            if (t.value.isEmpty())
                fail(QStringLiteral("expected an attribute value"));
        }
        skipWhitespace();
        if (atEnd())
            fail(QStringLiteral("unclosed '['"));
        if (peek() != QLatin1Char(']'))
            fail(QStringLiteral("expected ']' but found '%1'").arg(peek()));
        ++pos_;
        // Prefix, suffix and substring tests with an empty value, and a word test with an
        // empty value or one holding whitespace, match nothing.
        if ((t.value.isEmpty()
                && (t.op == AttrOp::Prefix || t.op == AttrOp::Suffix || t.op == AttrOp::Substring
                    || t.op == AttrOp::Includes))
            || (t.op == AttrOp::Includes
                && std::any_of(t.value.begin(), t.value.end(), isCssWhitespace))) {
            // Equals and dash-match tests with an empty value are not flagged: [a=""] still
            // matches an attribute whose value is empty.
            c.never = true;
        }
        // The skip table is built once, here, from the final value.
        if (t.op == AttrOp::Substring)
            t.matcher.setPattern(t.value);
        c.attrs.push_back(std::move(t));
    }

    AttrOp parseOperator()
    {
        // The caller has already checked atEnd(), so peek() is in range.
        const QChar ch = peek();
        if (ch == QLatin1Char('=')) {
            ++pos_;
            return AttrOp::Equals;
        }
        AttrOp op;
        switch (ch.unicode()) {
        case '~': op = AttrOp::Includes; break;
        case '|': op = AttrOp::DashMatch; break;
        case '^': op = AttrOp::Prefix; break;
        case '$': op = AttrOp::Suffix; break;
        case '*': op = AttrOp::Substring; break;
        default:
            // "[a!=b]" fails here on '!'.
            fail(QStringLiteral("unknown attribute operator '%1'").arg(ch));
        }
        ++pos_;
        // "[a~b]" fails here: a '~', '|', '^', '$' or '*' must be followed by '='.
        if (atEnd() || peek() != QLatin1Char('='))
            fail(QStringLiteral("unknown attribute operator '%1'").arg(ch));
        ++pos_;
        return op;
    }

    QString parseQuoted(QChar quote)
    {
        // On an unclosed quote, the reported position is moved back to the opening quote.
        const qsizetype open = pos_;
        ++pos_;
        QString out;
        while (!atEnd() && peek() != quote) {
            if (peek() == QLatin1Char('\\')) {
                // A backslash followed by a line feed is dropped from the value; any other
                // backslash goes through appendEscape.
                if (pos_ + 1 < s_.size() && (s_[pos_ + 1] == QLatin1Char('\n'))) {
                    pos_ += 2;   // an escaped newline continues the string
                    continue;
                }
                appendEscape(out);
            } else {
                out.append(s_[pos_++]);
            }
        }
        if (atEnd()) {
            pos_ = open;
            fail(QStringLiteral("unclosed quote"));
        }
        ++pos_;
        return out;
    }

    // Only a reference is held; in the constructor it refers to text_, which outlives the
    // temporary parser.
    const QString& s_;
    qsizetype pos_ = 0;
};

} // namespace

// If parsing throws, construction fails and no half-built selector exists.
CssSelector::CssSelector(const QString& text) : parsed_(std::make_unique<Parsed>()), text_(text)
{
    parsed_->complexes = SelectorParser(text_).parseGroup();
}

CssSelector::~CssSelector() = default;
// A moved-from selector has a null parsed_, which matchesWithin treats as matching nothing.
CssSelector::CssSelector(CssSelector&&) noexcept = default;
CssSelector& CssSelector::operator=(CssSelector&&) noexcept = default;

bool CssSelector::matches(const HtmlNode& element) const
{
    return matchesWithin(element, nullptr);
}

bool CssSelector::matchesWithin(const HtmlNode& element, const HtmlNode* scope) const
{
    // Text and other non-element nodes never match.
    if (!parsed_ || !element.isElement())
        return false;
    for (const Complex& cx : parsed_->complexes) {
        // Matching starts from the last compound; every chain holds at least one, because
        // parseComplex always reads one before any combinator.
        if (Parsed::complexMatches(cx, cx.compounds.size() - 1, element, scope))
            return true;
    }
    return false;
}

const QString& CssSelector::text() const { return text_; }
