// A note must read as the chat did: every message is rendered from the note by libcmark-gfm
// (tables, strikethrough) and its visible text and structure compared with the page's. The
// page's side is written down as the page is generated, in the same notation the rendered
// note is read into: «P»…«/P» blocks, «b»/«i»/«c»/«a href» inline spans, whitespace collapsed
// as a browser shows it.

#include "ConverterTestSupport.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cmark-gfm.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using convtest::convert;

namespace {

// ---- The rendered note, read back -------------------------------------------------------

QString utf8(const char* text)
{
    // A null C string gives a null QString rather than a crash.
    return text ? QString::fromUtf8(text) : QString();
}

// Raw inline HTML left in the note is read as the span it renders: "<em>" becomes "«i»". Any other
// tag, such as "<b>", is kept as "«html <b>»", so it can never equal a page reading.
QString inlineHtml(const QString& literal)
{
    static const QMap<QString, QString> tags = {
        { QStringLiteral("<em>"), QStringLiteral("«i»") }, { QStringLiteral("</em>"), QStringLiteral("«/i»") },
        { QStringLiteral("<strong>"), QStringLiteral("«b»") }, { QStringLiteral("</strong>"), QStringLiteral("«/b»") },
        { QStringLiteral("<code>"), QStringLiteral("«c»") }, { QStringLiteral("</code>"), QStringLiteral("«/c»") },
    };
    return tags.value(literal, QStringLiteral("«html ") + literal + QStringLiteral("»"));
}

// Declared ahead because readNode and readChildren call each other while walking the tree.
QString readNode(cmark_node* node);

// Reads the children of a node in document order and joins their readings with nothing between.
QString readChildren(cmark_node* node)
{
    QString out;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        out += readNode(child);
    }
    return out;
}

// Each cmark node is turned into the page notation. Soft and hard breaks read as one blank, as a
// browser shows a source line break or <br>. Link URLs are percent-decoded, so "a%20b" in the note
// compares equal to the page's "a b".
QString readNode(cmark_node* node)
{
    // The type string is needed for the GFM extension nodes, such as tables, which have no case in
    // the switch below.
    const QString type = utf8(cmark_node_get_type_string(node));
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
        return utf8(cmark_node_get_literal(node));
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
        return QStringLiteral(" ");
    case CMARK_NODE_CODE:
        return QStringLiteral("«c»") + utf8(cmark_node_get_literal(node)) + QStringLiteral("«/c»");
    case CMARK_NODE_EMPH:
        return QStringLiteral("«i»") + readChildren(node) + QStringLiteral("«/i»");
    case CMARK_NODE_STRONG:
        return QStringLiteral("«b»") + readChildren(node) + QStringLiteral("«/b»");
    case CMARK_NODE_LINK:
        return QStringLiteral("«a ") + QUrl::fromPercentEncoding(cmark_node_get_url(node)) + QStringLiteral("»")
            + readChildren(node) + QStringLiteral("«/a»");
    case CMARK_NODE_HTML_INLINE:
        return inlineHtml(utf8(cmark_node_get_literal(node)));
    case CMARK_NODE_PARAGRAPH:
        return QStringLiteral("«P»") + readChildren(node) + QStringLiteral("«/P»");
    case CMARK_NODE_HEADING:
        return QStringLiteral("«H%1»").arg(cmark_node_get_heading_level(node)) + readChildren(node)
            + QStringLiteral("«/H»");
    case CMARK_NODE_LIST:
        return (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? QStringLiteral("«OL»") : QStringLiteral("«UL»"))
            + readChildren(node) + QStringLiteral("«/L»");
    case CMARK_NODE_ITEM:
        return QStringLiteral("«LI»") + readChildren(node) + QStringLiteral("«/LI»");
    case CMARK_NODE_BLOCK_QUOTE:
        return QStringLiteral("«Q»") + readChildren(node) + QStringLiteral("«/Q»");
    // Fenced code ends with a newline that the page's <pre> reading lacks, so trailing newlines
    // are chopped. The fence info string stands in for the page's language class.
    case CMARK_NODE_CODE_BLOCK: {
        QString code = utf8(cmark_node_get_literal(node));
        while (code.endsWith(QLatin1Char('\n'))) {
            code.chop(1);
        }
        return QStringLiteral("«CODE ") + utf8(cmark_node_get_fence_info(node)) + QStringLiteral("»") + code
            + QStringLiteral("«/CODE»");
    }
    default:
        break;
    }
    // The table extension's nodes are matched by their type name. The header row reads as an
    // ordinary «R» row, just as the page's th row does.
    if (type == QLatin1String("table")) {
        return QStringLiteral("«T»") + readChildren(node) + QStringLiteral("«/T»");
    }
    if (type == QLatin1String("table_row") || type == QLatin1String("table_header")) {
        return QStringLiteral("«R»") + readChildren(node) + QStringLiteral("«/R»");
    }
    if (type == QLatin1String("table_cell")) {
        return QStringLiteral("«C»") + readChildren(node) + QStringLiteral("«/C»");
    }
    // Anything else (strikethrough, images, HTML blocks, rules) is syntax the page never had.
    return QStringLiteral("«") + type + QStringLiteral("»") + readChildren(node) + QStringLiteral("«/»");
}

// The messages of a note, each read from its callout: the callout's title line taken away.
QStringList readMessages(const QString& note)
{
    // The whole note is parsed, front matter included. Only top-level quotes are kept below, so
    // the front matter and headings never count as messages.
    const convtest::GfmDocument document = convtest::parseGfm(note);

    QStringList messages;
    for (cmark_node* block = cmark_node_first_child(document.get()); block; block = cmark_node_next(block)) {
        if (cmark_node_get_type(block) != CMARK_NODE_BLOCK_QUOTE) {
            continue;
        }
        QString message = readChildren(block);
        // A callout opens with "[!bot] Bot". If a soft break joined the first content line to it,
        // a blank follows, and the rest is reopened as a paragraph. If the paragraph ends instead,
        // it is dropped whole. Example: "«P»[!bot] Bot hi«/P»" gives "«P»hi«/P»".
        static const QRegularExpression title(QStringLiteral("^«P»\\[!bot\\] Bot( |«/P»)"));
        const QRegularExpressionMatch match = title.match(message);
        if (match.hasMatch()) {
            message = match.captured(1) == QLatin1String(" ") ? QStringLiteral("«P»") + message.mid(match.capturedEnd())
                                                               : message.mid(match.capturedEnd());
        }
        messages.append(message);
    }
    return messages;
}

// What both sides agree a reader cannot tell apart: runs of whitespace, blanks just inside
// emphasis, emphasis split in two where it meets itself (across a blank too), blanks at the
// edges of blocks.
QString normalized(QString text)
{
    // Any run of whitespace, newlines included, becomes one blank first, so the rules below only
    // ever see single blanks.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // A blank just inside an opening marker moves before it ("«b» x" gives " «b»x"). The rule
    // after this one moves a blank just before a closing marker to after it.
    static const QRegularExpression intoEmphasis(QStringLiteral("(«[bi]») "));
    static const QRegularExpression outOfEmphasis(QStringLiteral(" («/[bi]»)"));
    // The first alternative joins "«/b» «b»" into one run, keeping the blank through group 2. The
    // second deletes an empty "«i»«/i»". A replacement that matched through the second alternative
    // leaves group 2 empty, so only the match is removed.
    static const QRegularExpression rejoined(QStringLiteral("«/([bi])»( ?)«\\1»|«([bi])»«/\\3»"));
    // Drops a blank right after a block opener or right before a block closer. Only one group
    // matches at a time, so "\1\2" restores just the marker.
    static const QRegularExpression blockEdge(QStringLiteral("(«(?:P|H\\d|C|LI)») | («/(?:P|H|C|LI)»)"));
    text.replace(blanks, QStringLiteral(" "));
    // Rules repeat until nothing changes, because one rewrite can expose another. Example: "«b»«i»
    // x" needs two passes to become " «b»«i»x".
    for (QString before; before != text;) {
        before = text;
        text.replace(intoEmphasis, QStringLiteral(" \\1"));
        text.replace(outOfEmphasis, QStringLiteral("\\1 "));
        text.replace(rejoined, QStringLiteral("\\2"));
        text.replace(QStringLiteral("  "), QStringLiteral(" "));
        text.replace(blockEdge, QStringLiteral("\\1\\2"));
    }
    // After the loop, paragraphs left empty, for instance by blank-only emphasis, are removed on
    // both sides.
    text.replace(QStringLiteral("«P»«/P»"), QString());
    return text;
}

// ---- Pages with their expected reading --------------------------------------------------

struct Piece {
    // The HTML placed on the page, with seen holding the reading the rendered note must give. The
    // two are always extended together.
    QString html;
    QString seen;

    Piece& operator+=(const Piece& other)
    {
        html += other.html;
        seen += other.seen;
        return *this;
    }
};

// The page gets the escaped text and the reading keeps it raw, so "<iostream>" must come back as
// visible characters.
Piece text(const QString& shown)
{
    return { shown.toHtmlEscaped(), shown };
}

// The tag may carry attributes. Only its first word closes the element. Empty open and close
// strings give a span that adds nothing to the reading.
Piece wrap(const QString& tag, const Piece& inner, const QString& open, const QString& close)
{
    return { QLatin1Char('<') + tag + QLatin1Char('>') + inner.html + QStringLiteral("</") + tag.section(QLatin1Char(' '), 0, 0)
            + QLatin1Char('>'),
        open + inner.seen + close };
}

// Words a chat holds, many of them Markdown, HTML or Obsidian syntax somewhere.
const QStringList words = {
    QStringLiteral("plain"), QStringLiteral("words"), QStringLiteral("naïve"), QStringLiteral("中文"),
    QStringLiteral("「引用」"), QStringLiteral("😀"), QStringLiteral("#"), QStringLiteral("##"),
    QStringLiteral("#include"), QStringLiteral("<iostream>"), QStringLiteral("2*3*4"), QStringLiteral("*"),
    QStringLiteral("**"), QStringLiteral("1."), QStringLiteral("2)"), QStringLiteral("-"), QStringLiteral("+"),
    QStringLiteral(">"), QStringLiteral("[x]:"), QStringLiteral("http://example.com"),
    QStringLiteral("a]b"), QStringLiteral("[link](x)"), QStringLiteral("&lt;script&gt;"), QStringLiteral("&amp;"),
    QStringLiteral("&#42;"), QStringLiteral("`tick`"), QStringLiteral("``"), QStringLiteral("\\"),
    QStringLiteral("\\*"), QStringLiteral("C:\\Users"), QStringLiteral("_under_"), QStringLiteral("snake_case"),
    QStringLiteral("~~gone~~"), QStringLiteral("~"), QStringLiteral("|"), QStringLiteral("a|b"),
    QStringLiteral("$5"), QStringLiteral("$x$"), QStringLiteral("%%"), QStringLiteral("==mark=="),
    QStringLiteral("---"), QStringLiteral("==="), QStringLiteral("***"), QStringLiteral("___"),
    QStringLiteral("</div>"), QStringLiteral("<!--"), QStringLiteral("![img](x)"), QStringLiteral("<http://x.y>"),
    QStringLiteral("[[wiki]]"), QStringLiteral(":-:"), QStringLiteral("```"), QStringLiteral("~~~"),
    QStringLiteral("\"q\""), QStringLiteral("(paren)"), QStringLiteral("end."), QStringLiteral("x^2"),
    QStringLiteral("<b>"), QStringLiteral("&"), QStringLiteral("<"), QStringLiteral("a_b_"), QStringLiteral("!"),
};

// Builds random chat messages and their expected readings side by side. A seeded mt19937 makes
// each seed produce the same page every run.
class PageGenerator {
public:
    explicit PageGenerator(unsigned seed) : random_(seed) { }

    Piece message()
    {
        // A message is one to four top-level blocks at depth 0.
        return blocks(pick(1, 4), 0);
    }

private:
    // Both bounds are inclusive, so pick(1, 4) gives 1, 2, 3 or 4.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    // True when a draw from 1 to 100 is at most percent, so chance(15) holds for 15 of the 100
    // values.
    bool chance(int percent) { return pick(1, 100) <= percent; }
    const QString& word() { return words.at(pick(0, int(words.size()) - 1)); }

    // Prose: words with blanks, sometimes a line break of the source (a blank on the page)
    // that puts the next word at a line start.
    QString prose(int count)
    {
        QString out;
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                // A source newline is only whitespace on the page, and normalized later folds it
                // to a blank on both sides. It does put a word like "#" or "1." at the start of an
                // HTML line.
                out += chance(15) ? QStringLiteral("\n") : QStringLiteral(" ");
            }
            out += word();
        }
        return out;
    }

    // Each run has one to four parts. From depth 3 every part is prose, which bounds the nesting.
    // Kind 1 is strong, 2 is emphasis, 3 is code and 4 is a link; 0 and 5 to 7 give prose, so half
    // the parts are prose.
    Piece inlineRun(int depth, bool strong, bool em)
    {
        Piece out;
        const int parts = pick(1, 4);
        for (int i = 0; i < parts; ++i) {
            // Spans meet the words around them: with a blank, a comma or nothing between.
            if (i > 0) {
                // Joins of nothing, a blank or ", " test emphasis that touches a word, as in
                // "a<em>q</em>b".
                out += text(QStringList { QString(), QStringLiteral(" "), QStringLiteral(", ") }.at(pick(0, 2)));
            }
            const int kind = depth >= 3 ? 0 : pick(0, 7);
            switch (kind) {
            case 1:
            case 2: {
                const bool isStrong = kind == 1;
                // Bold inside bold, like <i> inside <em>, looks like one run to a reader. Nested
                // spans of a kind already open therefore add no markers to the reading.
                const bool already = isStrong ? strong : em;
                // The flags passed down mark which emphasis is open for the inner run: strong for
                // kind 1, emphasis for kind 2, plus whatever was already open.
                Piece inner = edgeBlanks(inlineRun(depth + 1, strong || isStrong, em || !isStrong));
                const QString tag = isStrong ? (chance(50) ? QStringLiteral("strong") : QStringLiteral("b"))
                                             : (chance(50) ? QStringLiteral("em") : QStringLiteral("i"));
                const QString open = already ? QString() : isStrong ? QStringLiteral("«b»") : QStringLiteral("«i»");
                const QString close = already ? QString() : isStrong ? QStringLiteral("«/b»") : QStringLiteral("«/i»");
                out += wrap(tag, inner, open, close);
                break;
            }
            case 3: {
                QString code = prose(pick(1, 3));
                // For 30% of spans the code is padded with a blank on each side. Its reading keeps
                // the padding, but any source newline shows as a blank.
                if (chance(30)) {
                    code = QLatin1Char(' ') + code + QLatin1Char(' ');
                }
                const QString shown = QString(code).replace(QLatin1Char('\n'), QLatin1Char(' '));
                out += Piece { QStringLiteral("<code>") + code.toHtmlEscaped() + QStringLiteral("</code>"),
                    QStringLiteral("«c»") + shown + QStringLiteral("«/c»") };
                break;
            }
            case 4: {
                // The path suffixes hold a blank, parentheses, angle brackets, an ampersand, a
                // backslash and an entity-like "&copy;". The attribute escaping keeps them literal
                // on the page, so the reading expects them raw.
                const QString href = QStringLiteral("https://example.com/") + QStringList {
                    QStringLiteral("page"), QStringLiteral("a b"), QStringLiteral("f(x)"), QStringLiteral("<t>"),
                    QStringLiteral("q?a=1&b=2"), QStringLiteral("w\\x"), QStringLiteral("e&copy;")
                }.at(pick(0, 6));
                // At depth 3 the label is prose only, so a link never holds emphasis, code or
                // another link.
                const Piece label = inlineRun(3, strong, em);
                out += Piece { QStringLiteral("<a href=\"") + href.toHtmlEscaped() + QStringLiteral("\">") + label.html
                        + QStringLiteral("</a>"),
                    QStringLiteral("«a ") + href + QStringLiteral("»") + label.seen + QStringLiteral("«/a»") };
                break;
            }
            default:
                out += text(prose(pick(1, 5)));
                break;
            }
        }
        return out;
    }

    // Each side independently has a 25% chance of a blank just inside the span. normalized moves
    // such blanks outside the markers on both sides before comparing.
    Piece edgeBlanks(Piece inner)
    {
        if (chance(25)) {
            inner = Piece { QStringLiteral(" ") + inner.html, QStringLiteral(" ") + inner.seen };
        }
        if (chance(25)) {
            inner += text(QStringLiteral(" "));
        }
        return inner;
    }

    Piece paragraph()
    {
        Piece inner = inlineRun(0, false, false);
        // In 20% of paragraphs, two more words follow a <br>. The reading shows a blank, so words
        // like "-" or "===" now sit at a note line start and must still read as text.
        if (chance(20)) {
            // A line break on the page, before words that would start a block at a line start.
            inner += Piece { QStringLiteral("<br>"), QStringLiteral(" ") };
            inner += text(prose(2));
        }
        return wrap(QStringLiteral("p"), inner, QStringLiteral("«P»"), QStringLiteral("«/P»"));
    }

    // Lists are ordered 40% of the time and hold one to three items. 10% of items are empty, and
    // nesting goes at most three levels deep at 30% per item. Item text reads as «P» because cmark
    // wraps list item text in a paragraph.
    Piece list(int depth)
    {
        const bool ordered = chance(40);
        Piece out { ordered ? QStringLiteral("<ol>") : QStringLiteral("<ul>"),
            ordered ? QStringLiteral("«OL»") : QStringLiteral("«UL»") };
        const int items = pick(1, 3);
        for (int i = 0; i < items; ++i) {
            Piece item;
            if (!chance(10)) {
                const Piece content = inlineRun(1, false, false);
                item += Piece { content.html, QStringLiteral("«P»") + content.seen + QStringLiteral("«/P»") };
            }
            if (depth < 3 && chance(30)) {
                item += list(depth + 1);
            }
            out += wrap(QStringLiteral("li"), item, QStringLiteral("«LI»"), QStringLiteral("«/LI»"));
        }
        out += Piece { ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>"), QStringLiteral("«/L»") };
        return out;
    }

    // Tables have one to three columns and one to three body rows, with a th header row 70% of the
    // time. Without one, the reading expects a header row "Col 1", "Col 2", and so on, since a GFM
    // table always has one.
    Piece table()
    {
        const int columns = pick(1, 3);
        const int rows = pick(1, 3);
        const bool header = chance(70);
        Piece out { QStringLiteral("<table>"), QStringLiteral("«T»") };
        if (!header) {
            out.seen += QStringLiteral("«R»");
            for (int column = 1; column <= columns; ++column) {
                out.seen += QStringLiteral("«C»Col %1«/C»").arg(column);
            }
            out.seen += QStringLiteral("«/R»");
        }
        // The loop runs one extra time for the th row when a header is present.
        for (int row = 0; row < rows + (header ? 1 : 0); ++row) {
            const QString cellTag = header && row == 0 ? QStringLiteral("th") : QStringLiteral("td");
            Piece line { QStringLiteral("<tr>"), QStringLiteral("«R»") };
            for (int column = 0; column < columns; ++column) {
                line += wrap(cellTag, inlineRun(1, false, false), QStringLiteral("«C»"), QStringLiteral("«/C»"));
            }
            line += Piece { QStringLiteral("</tr>"), QStringLiteral("«/R»") };
            out += line;
        }
        out += Piece { QStringLiteral("</table>"), QStringLiteral("«/T»") };
        return out;
    }

    // Blocks in a row. A paragraph right before a quote is kept apart by an empty element, so
    // that it never folds into a details block (which has tests of its own).
    Piece blocks(int count, int depth)
    {
        Piece out;
        bool paragraphLast = false;
        for (int i = 0; i < count; ++i) {
            const Piece next = block(depth);
            if (paragraphLast && next.html.startsWith(QLatin1String("<blockquote>"))) {
                out.html += QStringLiteral("<div></div>");
            }
            paragraphLast = next.html.startsWith(QLatin1String("<p>"));
            out += next;
        }
        return out;
    }

    Piece block(int depth)
    {
        // Blocks nested two quotes deep draw only 0 or 1, which are paragraphs, so quotes stop
        // nesting. At lower depths, 2 is a heading, 3 and 4 a list, 5 a quote, 6 code and 7 a
        // table.
        switch (depth >= 2 ? pick(0, 1) : pick(0, 7)) {
        case 2: {
            const int level = pick(1, 6);
            const QString shown = prose(pick(1, 4));
            return wrap(QStringLiteral("h%1").arg(level), text(shown), QStringLiteral("«H%1»").arg(level),
                QStringLiteral("«/H»"));
        }
        case 3:
        case 4:
            // A list's own nesting depth starts at 0 wherever the list sits, independent of quote
            // depth.
            return list(0);
        case 5:
            return wrap(QStringLiteral("blockquote"), blocks(pick(1, 2), depth + 1), QStringLiteral("«Q»"),
                QStringLiteral("«/Q»"));
        case 6: {
            // The code's newlines and spacing stay in the reading unchanged, because comparable
            // leaves code blocks out of normalization. An empty language gives class "language-"
            // and expects empty fence info.
            QString code = prose(pick(1, 8));
            const QString language = chance(50) ? QStringLiteral("python") : QString();
            return { QStringLiteral("<pre><code class=\"language-") + language + QStringLiteral("\">")
                    + code.toHtmlEscaped() + QStringLiteral("</code></pre>"),
                QStringLiteral("«CODE ") + language + QStringLiteral("»") + code + QStringLiteral("«/CODE»") };
        }
        case 7:
            return table();
        default:
            return paragraph();
        }
    }

    std::mt19937 random_;
};

// Each piece goes into its own data-message-id div, numbered from 1, inside a
// Message_messageBubble element. readMessages expects one bot callout per message, in page order.
QString page(const QList<Piece>& messages)
{
    QString html = QStringLiteral("<html><body>");
    for (qsizetype i = 0; i < messages.size(); ++i) {
        html += QStringLiteral("<div data-message-id='%1'><div class='Message_messageBubble__b'>").arg(i + 1)
            + messages.at(i).html + QStringLiteral("</div></div>");
    }
    return html + QStringLiteral("</body></html>");
}

// Code keeps its text exactly; everywhere else whitespace is as a browser collapses it.
QString comparable(const QString& reading)
{
    QString out;
    // The lazy match with DotMatchesEverything ends each multi-line code block at its own «/CODE».
    // Only the text between code blocks is normalized.
    static const QRegularExpression code(QStringLiteral("«CODE [^»]*».*?«/CODE»"),
        QRegularExpression::DotMatchesEverythingOption);
    qsizetype at = 0;
    for (auto it = code.globalMatch(reading); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += normalized(reading.mid(at, match.capturedStart() - at));
        out += match.captured();
        at = match.capturedEnd();
    }
    return out + normalized(reading.mid(at));
}

void expectReadAsOnThePage(const QList<Piece>& messages)
{
    // All messages are converted together as one page, so one message's output can disturb the
    // next message's reading.
    const QString note = convert(page(messages)).note;
    const QStringList read = readMessages(note);
    // Used only for failure reports. Part 0 is everything before the first callout, so message i
    // is part i + 1.
    const QStringList callouts = note.split(QStringLiteral("\n> [!bot] Bot\n"));
    ASSERT_EQ(read.size(), messages.size()) << note.toStdString();
    int wrong = 0;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QString expected = comparable(messages.at(i).seen);
        const QString actual = comparable(read.at(i));
        // Every mismatch is counted, but only the first five are described. Each description shows
        // up to 160 characters, starting 60 before the first differing position.
        if (expected != actual && ++wrong <= 5) {
            qsizetype at = 0;
            while (at < expected.size() && at < actual.size() && expected.at(at) == actual.at(at)) {
                ++at;
            }
            const qsizetype from = std::max<qsizetype>(0, at - 60);
            ADD_FAILURE() << "message " << i + 1 << "\npage: " << messages.at(i).html.toStdString()
                          << "\nnote: " << callouts.value(i + 1).toStdString()
                          << "\nexpected: …" << expected.mid(from, 160).toStdString()
                          << "\nread:     …" << actual.mid(from, 160).toStdString();
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << messages.size() << " messages";
}

TEST(RoundTrip, GeneratedMessagesReadAsOnThePage)
{
    // Four fixed seeds with 120 messages each, 480 in all. SCOPED_TRACE reports the seed of any
    // failure so it can be reproduced.
    for (const unsigned seed : { 1u, 2u, 3u, 4u }) {
        SCOPED_TRACE(seed);
        PageGenerator generator(seed);
        QList<Piece> messages;
        for (int i = 0; i < 120; ++i) {
            messages.append(generator.message());
        }
        expectReadAsOnThePage(messages);
    }
}

TEST(RoundTrip, SingleCasesReadAsOnThePage)
{
    struct Case {
        const char* html;
        const char* seen;
    };
    // Each case targets one trap. "word<strong> bold</strong>" expects the blank outside the bold.
    // "&amp;lt;" must read back as the literal text "&lt;", not as "<".
    const Case cases[] = {
        { "<p>#include &lt;iostream&gt;</p>", "«P»#include <iostream>«/P»" },
        { "<p>2*3*4</p>", "«P»2*3*4«/P»" },
        { "<p>1. not a list</p>", "«P»1. not a list«/P»" },
        { "<p>&amp;lt;script&amp;gt;alert(1)&amp;lt;/script&amp;gt;</p>", "«P»&lt;script&gt;alert(1)&lt;/script&gt;«/P»" },
        { "<p>[x]: http://example.com</p>", "«P»[x]: http://example.com«/P»" },
        { "<h2>Ends with #</h2>", "«H2»Ends with #«/H»" },
        { "<p><a href='https://e.com/'>a]b</a></p>", "«P»«a https://e.com/»a]b«/a»«/P»" },
        { "<p><a href='https://e.com/a b(c)'>x</a></p>", "«P»«a https://e.com/a b(c)»x«/a»«/P»" },
        { "<p>word<strong> bold</strong></p>", "«P»word «b»bold«/b»«/P»" },
        { "<p><em>a</em><em>b</em></p>", "«P»«i»a«/i»«i»b«/i»«/P»" },
        { "<p>a<em>\"q\"</em>b</p>", "«P»a«i»\"q\"«/i»b«/P»" },
        { "<p>中文<strong>「引用」</strong>中文</p>", "«P»中文«b»「引用」«/b»中文«/P»" },
        { "<p><code>a</code><code>b</code></p>", "«P»«c»a«/c»«c»b«/c»«/P»" },
        { "<p><i><i>x</i></i></p>", "«P»«i»x«/i»«/P»" },
        { "<p><code>a </code>b</p>", "«P»«c»a «/c»b«/P»" },
        { "<p><b> </b><i> </i><b>  </b><i> </i>text</p>", "«P»text«/P»" },
        { "<p><strong>Note:</strong>text</p>", "«P»«b»Note:«/b»text«/P»" },
        { "<p><strong>Note:</strong> text</p>", "«P»«b»Note:«/b» text«/P»" },
        { "<ul><li>parent<ul><li></li></ul></li></ul>", "«UL»«LI»«P»parent«/P»«UL»«LI»«/LI»«/L»«/LI»«/L»" },
        { "<p>line<br>- not an item<br>===<br>&gt; nor a quote</p>", "«P»line - not an item === > nor a quote«/P»" },
        { "<table><tr><th>a|b</th></tr><tr><td><code>x|y</code></td></tr></table>",
            "«T»«R»«C»a|b«/C»«/R»«R»«C»«c»x|y«/c»«/C»«/R»«/T»" },
    };
    // These cases, too, are converted as one page, one message per case.
    QList<Piece> messages;
    for (const Case& c : cases) {
        messages.append(Piece { QString::fromUtf8(c.html), QString::fromUtf8(c.seen) });
    }
    expectReadAsOnThePage(messages);
}

// Announcements (one italic line) and quoted earlier messages (their author in bold) come from
// page text too.
TEST(RoundTrip, AnnouncementsAndQuotedMessagesReadAsOnThePage)
{
    // The first message is an announcement and becomes one italic line. The second quotes an
    // earlier message, whose author must come out bold and literal even with "*" and "_" in it.
    // The quoted text's newlines read as blanks.
    const QString html = QStringLiteral(
        "<div data-message-id='1'><div class='Message_chatAnnouncement__a'> * 2*3*4 <b>x</b> # not</div></div>"
        "<div data-message-id='2'><div class='Message_messageBubble__b'>"
        "<div class='ReferencedMessage_container__r'><div class='BotHeader_title__t'>*Bot*_1</div>"
        "<div class='ReferencedMessage_text__q'># not a heading\n1. not a list\n&lt;b&gt;</div></div>"
        "<p>after</p></div></div>");
    // The whole body is read, not just its messages, so the callout title stays in the reading as
    // "«P»[!bot] Bot«/P»". The quoted message appears as a nested «Q».
    const convtest::GfmDocument document = convtest::parseGfm(convtest::body(convert(html).note));
    EXPECT_EQ(comparable(readChildren(document.get())),
        comparable(QStringLiteral("«P»«i»* 2*3*4 x # not«/i»«/P»«Q»«P»[!bot] Bot«/P»"
                                  "«Q»«P»«b»*Bot*_1«/b» # not a heading 1. not a list <b>«/P»«/Q»«P»after«/P»«/Q»")));
}

} // namespace
