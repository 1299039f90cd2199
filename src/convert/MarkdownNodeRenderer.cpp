#include "convert/MarkdownNodeRenderer.h"

#include "convert/AssetDownloads.h"
#include "convert/MarkdownConverter.h"
#include "convert/MarkdownEscaping.h"
#include "convert/MarkdownOutput.h"
#include "convert/MarkdownSpans.h"
#include "convert/MarkdownTable.h"
#include "convert/MarkdownText.h"
#include "html/CssSelector.h"
#include "html/HtmlNode.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Beyond this nesting the content is kept as plain text: the renderer recurses, and a
// hostile page must not exhaust the stack.
constexpr int maxDepth = 256;
// Quotes and lists nested deeper than this keep their content as plain blocks: every level
// puts a prefix or an indent before each of its lines, so a page of quotes nested hundreds
// deep would otherwise make a note many times its own size.
constexpr int maxPrefixedDepth = 16;

static_assert(int(HtmlTag::H6) - int(HtmlTag::H1) == 5, "the heading tags follow each other");

struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

struct Selectors {
    CssSelector code { QStringLiteral("code") };
    CssSelector botHeaderText { QStringLiteral("[class*='BotHeader_textContainer'] p") };
    CssSelector botHeaderTitle { QStringLiteral("[class*='BotHeader_title']") };
    CssSelector referencedText { QStringLiteral("[class*='ReferencedMessage_text']") };
};

const Selectors& selectors()
{
    static const Selectors instance;
    return instance;
}

bool isBlankText(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

bool isTag(const HtmlNode& node, HtmlTag tag)
{
    return node.isElement() && node.tag() == tag;
}

// Plain text of a subtree without recursion; line breaks after blocks and at "br".
void appendNodeText(const HtmlNode& root, QString& out)
{
    struct Frame {
        const HtmlNode* node;
        HtmlNode::ChildRange::iterator next;
        HtmlNode::ChildRange::iterator end;
    };
    if (root.isText()) {
        out += root.wholeText();
        return;
    }
    std::vector<Frame> stack;
    const auto enter = [&](const HtmlNode& element) {
        if (element.tag() == HtmlTag::Br) {
            out += QLatin1Char('\n');
        }
        const HtmlNode::ChildRange children = element.childNodes();
        stack.push_back({ &element, children.begin(), children.end() });
    };
    enter(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next != frame.end) {
            const HtmlNode* child = *frame.next++;
            if (child->isText()) {
                out += child->wholeText();
            } else {
                enter(*child);
            }
            continue;
        }
        switch (frame.node->tag()) {
        case HtmlTag::P: case HtmlTag::Div: case HtmlTag::Tr: case HtmlTag::Li:
            out += QLatin1Char('\n');
            break;
        default:
            break;
        }
        stack.pop_back();
    }
}

// Whether the first line is a list item with nothing in it ("-" or "1."), which cannot
// interrupt a paragraph above it.
bool startsWithEmptyListItem(QStringView text)
{
    qsizetype end = text.indexOf(QLatin1Char('\n'));
    QStringView line = text.left(end < 0 ? text.size() : end).trimmed();
    if (line == QLatin1String("-") || line == QLatin1String("*")) {
        return true;
    }
    if (!line.endsWith(QLatin1Char('.')) && !line.endsWith(QLatin1Char(')'))) {
        return false;
    }
    line.chop(1);
    return !line.isEmpty() && line.size() <= 9
        && std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; });
}

// A "p" whose only element child is an "em": the summary line of a folded quote.
bool isSummaryParagraph(const HtmlNode& node)
{
    if (!isTag(node, HtmlTag::P)) {
        return false;
    }
    int elements = 0;
    bool em = false;
    for (const HtmlNode* child : node.childNodes()) {
        if (child->isElement()) {
            ++elements;
            em = child->tag() == HtmlTag::Em;
        }
    }
    return elements == 1 && em;
}

QString firstNonEmptyText(const HtmlNode& root, std::initializer_list<const CssSelector*> list)
{
    for (const CssSelector* selector : list) {
        if (const HtmlNode* found = root.selectFirst(*selector)) {
            const QString text = found->text().trimmed();
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return {};
}

} // namespace

MarkdownNodeRenderer::MarkdownNodeRenderer(AssetDownloads& assets, bool dryRun, qint64 workLimit)
    : assets_(assets)
    , dryRun_(dryRun)
    , workLimit_(workLimit)
{
}

void MarkdownNodeRenderer::processMessageContent(const HtmlNode& element, QStringView prefix, MarkdownOutput& out)
{
    MarkdownOutput body;
    body.countWorkInto(&work_);
    processChildren(element, body);
    checkWork();
    const QStringView trimmed = MarkdownOutput::trimBlankLines(body.text());
    if (startsWithEmptyListItem(trimmed)) {
        // The line above (a callout's title) would become a heading over it.
        out.appendPrefixed(u"", prefix, prefix, true);
        out += QLatin1Char('\n');
    }
    if (!trimmed.isEmpty()) {
        out.appendPrefixed(trimmed, prefix, prefix, true);
    }
}

void MarkdownNodeRenderer::processChildren(const HtmlNode& element, MarkdownOutput& out)
{
    const auto& children = element.childNodes();
    for (auto it = children.begin(); it != children.end(); ++it) {
        const HtmlNode& child = **it;
        if (child.isText()) {
            renderText(child.wholeText(), out);
            continue;
        }
        if (isSummaryParagraph(child)) {
            auto next = std::next(it);
            while (next != children.end() && (*next)->isText() && isBlankText((*next)->wholeText())) {
                ++next;
            }
            if (next != children.end() && isTag(**next, HtmlTag::Blockquote)) {
                renderDetails(child, **next, out);
                it = next;
                continue;
            }
        }
        convertNodeToMarkdown(child, out);
    }
}

void MarkdownNodeRenderer::renderText(QStringView text, MarkdownOutput& out)
{
    MarkdownText::append(out, text, linkDepth_ > 0 ? MarkdownText::Context::LinkLabel : MarkdownText::Context::Flow);
}

void MarkdownNodeRenderer::renderDetails(const HtmlNode& summary, const HtmlNode& quote, MarkdownOutput& out)
{
    MarkdownOutput inner = out.nestedBlock();
    convertNodeToMarkdown(quote, inner);
    out.ensureBlankLine();
    out += QLatin1String("<details>\n<summary>");
    out += summary.text().toHtmlEscaped();
    out += QLatin1String("</summary>\n\n");
    out += MarkdownOutput::trimBlankLines(inner.text());
    out += QLatin1String("\n\n</details>\n\n");
}

void MarkdownNodeRenderer::convertNodeToMarkdown(const HtmlNode& node, MarkdownOutput& out)
{
    checkWork();
    if (!node.isElement()) {
        renderText(node.wholeText(), out);
        return;
    }
    if (depth_ >= maxDepth) {
        renderText(extractNodeText(node), out);
        return;
    }
    const DepthGuard guard(depth_);
    renderElement(node, markdownElementKind(node), out);
    // Nested constructs copy what they hold as they close: counted here too.
    checkWork();
}

void MarkdownNodeRenderer::checkWork() const
{
    if (work_ > workLimit_) {
        throw ConversionError("The page's content nests too deeply to convert");
    }
}

void MarkdownNodeRenderer::renderElement(const HtmlNode& element, MarkdownElementKind kind, MarkdownOutput& out)
{
    using Kind = MarkdownElementKind;
    switch (kind) {
    case Kind::ReferencedMessage:
        out.ensureBlankLine();
        out += processReferencedMessage(element);
        out.ensureBlankLine();
        return;
    case Kind::CodeBlock:
        out.ensureBlankLine();
        out += processCodeBlock(element);
        out += QLatin1String("\n\n");
        return;
    case Kind::Image:
        out += assets_.downloadAndLinkAsset(element, QStringLiteral("image"), dryRun_);
        return;
    case Kind::Media:
        out += assets_.downloadAndLinkAsset(element, element.tagName(), dryRun_);
        return;
    case Kind::Attachment:
        out += assets_.downloadAndLinkAsset(element, QStringLiteral("file"), dryRun_);
        return;
    case Kind::Link:
        renderLink(element, out);
        return;
    case Kind::Table:
        processTable(element, out);
        return;
    case Kind::Quote:
        renderQuote(element, out);
        return;
    case Kind::InlineCode:
        renderInlineCode(element, out);
        return;
    case Kind::Strong:
        renderDelimited(element, true, out);
        return;
    case Kind::Emphasis:
        renderDelimited(element, false, out);
        return;
    case Kind::Heading:
        out.ensureBlankLine();
        out += QString(int(element.tag()) - int(HtmlTag::H1) + 1, QLatin1Char('#'));
        out += QLatin1Char(' ');
        MarkdownText::append(out, element.text(), MarkdownText::Context::Heading);
        out += QLatin1String("\n\n");
        return;
    case Kind::UnorderedList:
    case Kind::OrderedList:
        renderList(element, kind == Kind::OrderedList, out);
        return;
    case Kind::Rule:
        // After a blank line, so that it never turns the paragraph above into a heading.
        out.ensureBlankLine();
        out += QLatin1String("---\n\n");
        return;
    case Kind::Break:
        out += QLatin1Char('\n');
        return;
    case Kind::Block:
        out.ensureBlankLine();
        processChildren(element, out);
        out.ensureBlankLine();
        return;
    case Kind::Text:
        renderText(element.wholeText(), out);
        return;
    case Kind::ImageContainer:
    case Kind::Other:
        processChildren(element, out);
        return;
    }
}

void MarkdownNodeRenderer::renderLink(const HtmlNode& link, MarkdownOutput& out)
{
    MarkdownOutput label = out.nestedInline(QLatin1Char('['));
    {
        const DepthGuard inLabel(linkDepth_);
        processChildren(link, label);
    }
    if (out.lastChar() == QLatin1Char('!')) {
        // "![" would make the link an image.
        out.escapeLastCharacter();
    }
    out += QLatin1Char('[');
    // A link text is one line: a line break could end the paragraph, and the link with it.
    if (label.text().contains(QLatin1Char('\n'))) {
        out.appendNested(label.take().simplified());
    } else {
        out.appendNested(label.text());
    }
    out += QLatin1String("](");
    out += MarkdownEscaping::linkDestination(link.attrView(u"href"));
    out += QLatin1Char(')');
}

void MarkdownNodeRenderer::renderQuote(const HtmlNode& quote, MarkdownOutput& out)
{
    if (prefixedDepth_ >= maxPrefixedDepth) {
        out.ensureBlankLine();
        processChildren(quote, out);
        out.ensureBlankLine();
        return;
    }
    const DepthGuard prefixed(prefixedDepth_);
    MarkdownOutput inner = out.nestedBlock();
    processChildren(quote, inner);
    out.ensureBlankLine();
    out.appendPrefixed(MarkdownOutput::trimBlankLines(inner.text()), u"> ", u"> ", true);
    out += QLatin1String("\n\n");
}

void MarkdownNodeRenderer::renderDelimited(const HtmlNode& element, bool strong, MarkdownOutput& out)
{
    int& depth = strong ? strongDepth_ : emphasisDepth_;
    if (depth > 0) {
        // Italics inside italics are still italics: more delimiters would make them bold.
        processChildren(element, out);
        return;
    }
    MarkdownOutput inner = out.nestedInline(QLatin1Char('*'));
    {
        const DepthGuard open(depth);
        processChildren(element, inner);
    }
    MarkdownSpans::writeEmphasis(inner.take(), strong, out);
}

void MarkdownNodeRenderer::processItalicLine(QStringView text, MarkdownOutput& out)
{
    MarkdownOutput inner = out.nestedInline(QLatin1Char('*'));
    MarkdownText::append(inner, text.trimmed(), MarkdownText::Context::Line);
    MarkdownSpans::writeEmphasis(inner.take(), false, out);
}

void MarkdownNodeRenderer::renderInlineCode(const HtmlNode& element, MarkdownOutput& out)
{
    // The code's text on one line (a line break inside would let the next line start a
    // block), with the blank at either end that the page shows inside the code.
    QString text = element.text();
    if (text.isEmpty()) {
        return;
    }
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString whole = extractNodeText(element);
    if (whole.front().isSpace()) {
        text.prepend(QLatin1Char(' '));
    }
    if (whole.back().isSpace()) {
        text.append(QLatin1Char(' '));
    }
    MarkdownSpans::writeCode(text, out);
}

void MarkdownNodeRenderer::renderList(const HtmlNode& list, bool ordered, MarkdownOutput& out)
{
    out.ensureLineStart();
    if (prefixedDepth_ >= maxPrefixedDepth) {
        for (const HtmlNode* child : list.childNodes()) {
            if (isTag(*child, HtmlTag::Li)) {
                processChildren(*child, out);
                out.ensureLineStart();
            }
        }
        return;
    }
    const DepthGuard prefixed(prefixedDepth_);
    // A list right after another of its kind would continue it (and its numbers): it takes
    // the other marker.
    const bool follows = lastList_.out == &out && lastList_.end == out.size() && lastList_.ordered == ordered;
    bool alternate = follows && !lastList_.alternate;
    const bool startsContainer = out.isEmpty();
    int number = 0;
    bool any = false;
    for (const HtmlNode* child : list.childNodes()) {
        if (!isTag(*child, HtmlTag::Li)) {
            continue;
        }
        MarkdownOutput item = out.nestedBlock();
        processChildren(*child, item);
        const QStringView content = MarkdownOutput::trimBlankLines(item.text()).trimmed();
        if (!any && content.isEmpty()) {
            // An empty item cannot interrupt a paragraph: right under a line of text it would
            // turn that line into a heading.
            out.ensureBlankLine();
            // Nor may it end a line of markers only ("- - -" is a rule).
            alternate = alternate || (!ordered && startsContainer);
        }
        const QString marker = ordered
            ? QString::number(++number) + (alternate ? QStringLiteral(") ") : QStringLiteral(". "))
            : (alternate ? QStringLiteral("* ") : QStringLiteral("- "));
        any = true;
        // Continuation lines are indented to the item's content so nested lists, code and
        // further paragraphs stay inside the item.
        out.appendPrefixed(content, marker, QString(marker.size(), QLatin1Char(' ')), false);
        out += QLatin1Char('\n');
    }
    if (any) {
        out += QLatin1Char('\n');
        lastList_ = { &out, out.size(), ordered, alternate };
    }
}

QString MarkdownNodeRenderer::processCodeBlock(const HtmlNode& element)
{
    const HtmlNode* code = element.selectFirst(selectors().code);
    QString language;
    if (code) {
        for (const QString& name : code->classNames()) {
            if (name.startsWith(QLatin1String("language-"))) {
                language = name.mid(9);
                break;
            }
        }
        // The info string of a backtick fence may hold no backtick.
        language.remove(QLatin1Char('`'));
    }
    QString text = extractNodeText(code ? *code : element);
    while (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    // One backtick more than the longest run inside, so the code cannot close the fence.
    const QString fence(std::max<qsizetype>(3, MarkdownSpans::longestBacktickRun(text) + 1), QLatin1Char('`'));
    QString out;
    out.reserve(text.size() + language.size() + 2 * fence.size() + 3);
    out += fence;
    out += language;
    out += QLatin1Char('\n');
    if (!text.isEmpty()) {
        out += text;
        out += QLatin1Char('\n');
    }
    out += fence;
    return out;
}

QString MarkdownNodeRenderer::extractNodeText(const HtmlNode& node)
{
    QString out;
    appendNodeText(node, out);
    return out;
}

void MarkdownNodeRenderer::processTable(const HtmlNode& table, MarkdownOutput& out)
{
    MarkdownTable::write(table, out, [this, &out](const HtmlNode& cell) { processChildren(cell, out); });
}

QString MarkdownNodeRenderer::processReferencedMessage(const HtmlNode& element)
{
    QString author = firstNonEmptyText(element, { &selectors().botHeaderText, &selectors().botHeaderTitle });
    if (author.isEmpty()) {
        author = QStringLiteral("Unknown");
    }
    QString plain;
    if (const HtmlNode* textElement = element.selectFirst(selectors().referencedText)) {
        plain = extractNodeText(*textElement);
    }
    MarkdownOutput text;
    MarkdownText::append(text, plain);
    const QStringView lines = MarkdownOutput::trimBlankLines(text.text());
    MarkdownOutput out;
    // Between a blank and the line's end the delimiters always open and close.
    out += QStringLiteral("> **") + MarkdownText::escaped(author) + QStringLiteral("**\n");
    if (!lines.isEmpty()) {
        out.appendPrefixed(lines, u"> ", u"> ", true);
        out += QLatin1Char('\n');
    }
    out += QLatin1String(">\n");
    return out.take();
}
