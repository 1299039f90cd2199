#pragma once

#include "convert/MarkdownElementKind.h"

#include <QString>
#include <QStringView>

class AssetDownloads;
class HtmlNode;
class MarkdownOutput;

// Turns the node tree of a message's content into Markdown, for one run of the conversion
// (the dry run or the real one): the run's flag and nesting depths live here, every node is
// classified once and written by the rule of its kind. Block constructs (paragraphs, lists,
// code blocks, tables, quotes) are separated by blank lines so that the result stays valid
// when every line is later prefixed with "> " for a callout.
class MarkdownNodeRenderer {
public:
    // A dry run counts the assets it meets; the real run also requests them. The run refuses
    // (ConversionError) a page that makes it write more than `workLimit` characters in all,
    // counting text written into nested constructs and thrown away.
    MarkdownNodeRenderer(AssetDownloads& assets, bool dryRun, qint64 workLimit);

    // Appends the element's Markdown with `prefix` in front of every line, surrounding blank
    // lines trimmed.
    void processMessageContent(const HtmlNode& element, QStringView prefix, MarkdownOutput& out);
    // A fenced block: "```" + language, the code, the closing fence (no surrounding blank lines).
    static QString processCodeBlock(const HtmlNode& element);
    void processTable(const HtmlNode& table, MarkdownOutput& out);
    // Text in italics on a line of its own (an announcement).
    void processItalicLine(QStringView text, MarkdownOutput& out);
    static QString processReferencedMessage(const HtmlNode& element);
    // Plain text with a line break after each "p", "div", "tr" and "li" and at each "br".
    static QString extractNodeText(const HtmlNode& node);

private:
    // The child nodes in order (a text node as its text, an element by its kind), folding a
    // summary paragraph and the quote after it into one <details>.
    void processChildren(const HtmlNode& element, MarkdownOutput& out);
    // One node by the rule of its kind.
    void convertNodeToMarkdown(const HtmlNode& node, MarkdownOutput& out);
    void renderElement(const HtmlNode& element, MarkdownElementKind kind, MarkdownOutput& out);
    void renderLink(const HtmlNode& link, MarkdownOutput& out);
    void renderQuote(const HtmlNode& quote, MarkdownOutput& out);
    void renderList(const HtmlNode& list, bool ordered, MarkdownOutput& out);
    void renderDelimited(const HtmlNode& element, bool strong, MarkdownOutput& out);
    static void renderInlineCode(const HtmlNode& element, MarkdownOutput& out);
    void renderText(QStringView text, MarkdownOutput& out);
    void checkWork() const;
    void renderDetails(const HtmlNode& summary, const HtmlNode& quote, MarkdownOutput& out);

    AssetDownloads& assets_;
    const bool dryRun_;
    const qint64 workLimit_;
    qint64 work_ = 0;
    int depth_ = 0;
    int prefixedDepth_ = 0;   // quotes and lists open around the current node
    int strongDepth_ = 0;     // emphasis of each kind open around it: nested, it is one level
    int emphasisDepth_ = 0;
    int linkDepth_ = 0;
    struct ListEnd {
        const MarkdownOutput* out = nullptr;
        qsizetype end = -1;
        bool ordered = false;
        bool alternate = false;
    };
    ListEnd lastList_;   // where the last list ended, and how it was marked
};
