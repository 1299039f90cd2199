/*
 * Exercises the HTML document parser through its public surface. Each test parses markup, either
 * wrapped into a full page by parseBody or passed raw, then queries the resulting tree with CSS
 * selectors and checks node kinds, tag names, attributes, text and parent links. Further tests
 * cover removing nodes, very deep nesting, large texts and values, and a parse under an
 * address-space limit in a child process that must fail with ParseError instead of ending the
 * program. Each test owns its document through the unique_ptr that parse returns.
 */
#include "html/CssSelector.h"
#include "html/HtmlDocument.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// Wraps a fragment in a complete doctype, html, head and body page, so the body element always
// exists and the fragment's top elements become its children. The returned pointer owns the whole
// tree.
std::unique_ptr<HtmlDocument> parseBody(const QString& body)
{
    return HtmlDocument::parse(QStringLiteral("<!DOCTYPE html><html><head></head><body>") + body
        + QStringLiteral("</body></html>"));
}

TEST(HtmlDocument, BuildsElementsAttributesAndTextNodes)
{
    // One page holds mixed-case attribute names, a class value padded with spaces and a tab, an
    // entity inside a value, a comment between two text runs and a hyphenated custom element, so a
    // single parse covers all of them.
    auto doc = parseBody(QStringLiteral(
        "<div ID=\"m1\" Class=\"  a\tb  c \" data-x=\"1 &amp; 2\">lead <!-- gone --><b>bold</b>"
        " tail</div><My-Widget></My-Widget>"));
    ASSERT_NE(doc->documentElement(), nullptr);
    EXPECT_EQ(doc->documentElement()->tagName(), QStringLiteral("html"));
    ASSERT_NE(doc->body(), nullptr);
    EXPECT_EQ(doc->body()->tagName(), QStringLiteral("body"));

    HtmlNode* div = doc->selectFirst(QStringLiteral("div"));
    ASSERT_NE(div, nullptr);
    EXPECT_TRUE(div->isElement());
    EXPECT_FALSE(div->isText());
    EXPECT_EQ(div->parent(), doc->body());
    // An element's wholeText is empty even though the div has text below it: only text nodes carry
    // text of their own.
    EXPECT_TRUE(div->wholeText().isEmpty());

    // Names in lower case, in source order; looked up in any case; values decoded.
    const auto attrs = div->attributes();
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[0].name, QStringLiteral("id"));
    EXPECT_EQ(attrs[1].name, QStringLiteral("class"));
    EXPECT_EQ(attrs[2].name, QStringLiteral("data-x"));
    EXPECT_EQ(div->attr(QStringLiteral("ID")), QStringLiteral("m1"));
    EXPECT_EQ(div->attr(QStringLiteral("data-x")), QStringLiteral("1 & 2"));
    EXPECT_TRUE(div->hasAttr(QStringLiteral("Data-X")));
    EXPECT_FALSE(div->hasAttr(QStringLiteral("href")));
    EXPECT_EQ(div->attr(QStringLiteral("href")), QString());
    // The class value "  a\tb  c " splits on runs of whitespace into three names, and the empty
    // pieces at the ends and between runs are dropped.
    EXPECT_EQ(div->classNames(), (QStringList{"a", "b", "c"}));
    // The body has no class attribute, so classNames yields an empty list rather than a list
    // holding one empty name.
    EXPECT_TRUE(doc->body()->classNames().isEmpty());

    // Child nodes in order, text included, the comment dropped.
    const auto& kids = div->childNodes();
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_TRUE(kids[0]->isText());
    EXPECT_EQ(kids[0]->wholeText(), QStringLiteral("lead "));
    EXPECT_TRUE(kids[0]->tagName().isEmpty());
    EXPECT_EQ(kids[0]->parent(), div);
    EXPECT_EQ(kids[1]->tagName(), QStringLiteral("b"));
    EXPECT_EQ(kids[2]->wholeText(), QStringLiteral(" tail"));
    // childElements keeps only the element children of childNodes, so of the three kids only the b
    // element remains.
    EXPECT_EQ(div->childElements(), (std::vector<HtmlNode*>{kids[1]}));
    EXPECT_TRUE(kids[0]->childNodes().empty());
    // select also tests the node itself, as the removed paragraph below shows, but a text node is
    // not an element, so even the universal selector finds nothing.
    EXPECT_TRUE(kids[0]->select(QStringLiteral("*")).empty());

    // The source spells the tag My-Widget, yet a lower-case selector finds it, because names are
    // stored lower-cased.
    HtmlNode* widget = doc->selectFirst(QStringLiteral("my-widget"));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->tagName(), QStringLiteral("my-widget"));
}

TEST(HtmlDocument, ElementsCarryTheTagTheirNameStandsFor)
{
    // Each where the HTML5 tree builder keeps it, written in any case.
    const struct {
        const char* markup;
        const char* name;
        HtmlTag tag;
    } cases[] = {
        {"<A href=x>l</A>", "a", HtmlTag::A}, {"<audio></audio>", "audio", HtmlTag::Audio},
        {"<b>x</b>", "b", HtmlTag::B}, {"<blockquote></blockquote>", "blockquote", HtmlTag::Blockquote},
        {"<br>", "br", HtmlTag::Br}, {"<code></code>", "code", HtmlTag::Code}, {"<div></div>", "div", HtmlTag::Div},
        {"<em></em>", "em", HtmlTag::Em}, {"<h1></h1>", "h1", HtmlTag::H1}, {"<h2></h2>", "h2", HtmlTag::H2},
        {"<h3></h3>", "h3", HtmlTag::H3}, {"<h4></h4>", "h4", HtmlTag::H4}, {"<h5></h5>", "h5", HtmlTag::H5},
        {"<H6></H6>", "h6", HtmlTag::H6}, {"<hr>", "hr", HtmlTag::Hr}, {"<i></i>", "i", HtmlTag::I},
        {"<img src=x>", "img", HtmlTag::Img}, {"<ul><li></li></ul>", "li", HtmlTag::Li}, {"<ol></ol>", "ol", HtmlTag::Ol},
        {"<p></p>", "p", HtmlTag::P}, {"<pre></pre>", "pre", HtmlTag::Pre},
        {"<video><source src=x></video>", "source", HtmlTag::Source}, {"<strong></strong>", "strong", HtmlTag::Strong},
        {"<table></table>", "table", HtmlTag::Table}, {"<table><tbody></tbody></table>", "tbody", HtmlTag::Tbody},
        {"<table><tr><td></td></tr></table>", "td", HtmlTag::Td}, {"<table><tfoot></tfoot></table>", "tfoot", HtmlTag::Tfoot},
        {"<table><tr><th></th></tr></table>", "th", HtmlTag::Th}, {"<table><thead></thead></table>", "thead", HtmlTag::Thead},
        {"<table><tr></tr></table>", "tr", HtmlTag::Tr}, {"<ul></ul>", "ul", HtmlTag::Ul},
        {"<video></video>", "video", HtmlTag::Video},
        // Any other element goes by its name.
        {"<span></span>", "span", HtmlTag::Other}, {"<dialog></dialog>", "dialog", HtmlTag::Other},
        {"<my-widget></my-widget>", "my-widget", HtmlTag::Other},
        // A name the parser does not know that reads as one of them once lower-cased (a Kelvin
        // sign for the "k") stands for it.
        {"<BLOC\u212AQUOTE>x</BLOC\u212AQUOTE>", "blockquote", HtmlTag::Blockquote},
    };
    // Table parts and li only survive inside their parents, so those cases wrap them. The element
    // is then found by its lower-case name, and must carry both that name and the expected
    // HtmlTag.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        const auto doc = parseBody(QString::fromUtf8(c.markup));
        const QString name = QString::fromUtf8(c.name);
        const HtmlNode* element = doc->selectFirst(name);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->tagName(), name);
        EXPECT_EQ(element->tag(), c.tag);
        // Searching again with the upper-cased name must return the very same node, so type
        // selectors match regardless of case.
        EXPECT_EQ(doc->selectFirst(name.toUpper()), element);
    }
    // A text node is not an element, yet tag() still answers it, with Other.
    EXPECT_EQ(parseBody(QStringLiteral("text"))->body()->childNodes()[0]->tag(), HtmlTag::Other);
}

// Raw bytes with no html or body tags are passed straight to parse. The checks expect an implied
// body, the second <p> closing the first so both are children of body, a tbody inserted between
// table and tr, and the svg subtree kept with its attribute and its foreignObject child.
TEST(HtmlDocument, BuildsTheHtml5TreeFromSloppyMarkup)
{
    // No html/body tags, an unclosed paragraph, a table without tbody, foreign content.
    auto doc = HtmlDocument::parse(QByteArray(
        "<p>one<p>two<table><tr><td>c</td></tr></table>"
        "<svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject></svg>"));
    ASSERT_NE(doc->body(), nullptr);
    EXPECT_EQ(doc->select(QStringLiteral("body > p")).size(), 2u);
    EXPECT_EQ(doc->select(QStringLiteral("table > tbody > tr > td")).size(), 1u);
    HtmlNode* svg = doc->selectFirst(QStringLiteral("svg"));
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->attr(QStringLiteral("viewBox")), QStringLiteral("0 0 1 1"));
    EXPECT_EQ(doc->select(QStringLiteral("FOREIGNOBJECT")).size(), 1u);
}

TEST(HtmlDocument, TextNodesKeepTheirWholeText)
{
    // The pre keeps its leading spaces, newlines and tab. &nbsp; decodes to U+00A0 and &lt; and
    // &gt; to angle brackets. The third paragraph mixes two-, three- and four-byte UTF-8
    // characters; the last one becomes a surrogate pair in QString.
    auto doc = parseBody(QStringLiteral("<pre>  a \n\n b\t </pre><p>x&nbsp;&lt;y&gt;  </p><p>héllo ✓ 😀</p>"));
    const auto ps = doc->select(QStringLiteral("pre, p"));
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(ps[0]->childNodes().at(0)->wholeText(), QStringLiteral("  a \n\n b\t "));
    EXPECT_EQ(ps[1]->childNodes().at(0)->wholeText(), QString::fromUtf8("x\u00a0<y>  "));
    EXPECT_EQ(ps[2]->childNodes().at(0)->wholeText(), QString::fromUtf8("héllo ✓ 😀"));
    // A text node's own text() is normalised like an element's.
    EXPECT_EQ(ps[0]->childNodes().at(0)->text(), QStringLiteral("a b"));
}

TEST(HtmlDocument, LongTextsAndValuesComeBackWhole)
{
    // Texts and values share large blocks of memory: ones longer than a block, and ones that
    // end a block, must come back whole and unmixed, outside ASCII too.
    const QString pattern = QString::fromUtf8("ab\u00e9\U0001F600 <&>");
    // Builds a string of exactly size UTF-16 units by cycling through the 9-unit pattern from an
    // offset chosen by seed, so neighbouring paragraphs differ. For example, size 4 with seed 0
    // gives "ab", "é" and the high half of the emoji, and the chop leaves "abé", which is 3 units.
    const auto textOf = [&pattern](qsizetype size, int seed) {
        QString text;
        text.reserve(size);
        for (qsizetype i = seed % 3; text.size() < size; ++i)   // starting at "a", "b" or "é"
            text += pattern.at(i % pattern.size());
        text.truncate(size);
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);   // no lone half of a surrogate pair
        return text;
    };
    // Sizes sit one below, at and one above 512 * 1024, with far larger ones and tiny ones between
    // them. This makes a small value follow straight after each large one.
    const std::vector<qsizetype> sizes = {1, 700 * 1024, 3, 512 * 1024 - 1, 512 * 1024, 512 * 1024 + 1, 17,
        1024 * 1024 + 7, 2};
    QString html;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Each title holds a third of its paragraph's length plus one unit; size 3, for example,
        // gives a 2-unit title. toHtmlEscaped turns the pattern's <, & and > into entities, which
        // the parser must decode back.
        html += QStringLiteral("<p title=\"") + textOf(sizes[i] / 3 + 1, int(i)).toHtmlEscaped() + QStringLiteral("\">")
            + textOf(sizes[i], int(i)).toHtmlEscaped() + QStringLiteral("</p>");
    }
    auto doc = parseBody(html);
    const auto ps = doc->select(QStringLiteral("p"));
    ASSERT_EQ(ps.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_EQ(ps[i]->childNodes().size(), 1u) << i;
        // Comparing with == inside EXPECT_TRUE reports only the index on failure, not the strings
        // themselves.
        EXPECT_TRUE(ps[i]->childNodes()[0]->wholeText() == textOf(sizes[i], int(i))) << i;
        EXPECT_TRUE(ps[i]->attr(QStringLiteral("title")) == textOf(sizes[i] / 3 + 1, int(i))) << i;
    }
}

TEST(HtmlDocument, NormalisedText)
{
    struct Case {
        const char* html;
        const char* expected;
    };
    // text() collapses whitespace runs to one space and trims both ends. It puts a single space at
    // br and between block-level elements, but none between inline ones. It treats nbsp, em space
    // and ideographic space as whitespace, and skips script and style contents.
    const std::vector<Case> cases = {
        {"<p>a  b\n\t c</p>", "a b c"},
        {"<p>  lead and tail  </p>", "lead and tail"},
        {"<p> </p>", ""},
        {"<div>one<br>two</div>", "one two"},
        {"<div>one<br><br>  <br>two</div>", "one two"},
        {"<div><p>a</p><p>b</p></div>", "a b"},
        {"<div>a<div>b</div>c</div>", "a b c"},
        {"<div><h1>T</h1>text<blockquote>q</blockquote>end</div>", "T text q end"},
        {"<div><ul><li>x</li><li>y</li></ul><ol><li>z</li></ol></div>", "x y z"},
        {"<div><table><tr><th>h</th></tr><tr><td>1</td><td>2</td></tr></table></div>", "h 1 2"},
        {"<div><section>s</section><article>a</article><header>h</header><footer>f</footer></div>",
            "s a h f"},
        {"<div><pre>code\n  line</pre></div>", "code line"},
        {"<p>a<b>b</b><i>c</i> <span>d</span></p>", "abc d"},
        {"<p>x&nbsp;&nbsp;y\u2003z\u3000</p>", "x y z"},
        {"<div>a<script>var x = 1;</script><style>p { }</style>b</div>", "ab"},
    };
    for (const Case& c : cases) {
        auto doc = parseBody(QString::fromUtf8(c.html));
        // Each fragment has one outer element, the first element child of body, and the expected
        // text describes that element.
        HtmlNode* first = doc->body()->childElements().at(0);
        EXPECT_EQ(first->text(), QString::fromUtf8(c.expected)) << c.html;
    }
}

TEST(HtmlDocument, RemovedNodesLeaveTheTreeButStayUsable)
{
    auto doc = parseBody(QStringLiteral(
        "<div id=keep><aside class=bar><p>menu</p></aside>text<p id=x>body</p>"
        "<aside class=bar>two</aside></div><aside class=bar>three</aside>"));
    HtmlNode* keep = doc->selectFirst(QStringLiteral("#keep"));
    HtmlNode* x = doc->selectFirst(QStringLiteral("#x"));
    ASSERT_TRUE(keep && x);

    // Detaching clears the parent link and hides the node from the document's selectors. The node
    // itself keeps its own subtree.
    x->remove();
    EXPECT_EQ(x->parent(), nullptr);
    EXPECT_EQ(doc->selectFirst(QStringLiteral("#x")), nullptr);
    EXPECT_EQ(x->text(), QStringLiteral("body"));   // still alive
    // A detached node still answers select, and the result includes the node itself because it
    // matches.
    EXPECT_EQ(x->select(QStringLiteral("p")), (std::vector<HtmlNode*>{x}));
    x->remove();   // a second removal does nothing

    // A selection holding an element and its own descendant, spread over two parents.
    const auto bars = doc->select(QStringLiteral(".bar, .bar p"));
    ASSERT_EQ(bars.size(), 4u);
    // The list is removed in one call. It runs in document order (first aside, its p, second
    // aside, third aside), so the p is a member even though its aside goes first. The members also
    // sit under two parents, the div and the body.
    HtmlDocument::remove(bars);
    EXPECT_TRUE(doc->select(QStringLiteral("aside")).empty());
    // The third aside was a direct child of body, so the only text left under body is the text
    // node inside keep.
    EXPECT_EQ(doc->body()->text(), QStringLiteral("text"));
    ASSERT_EQ(keep->childNodes().size(), 1u);
    EXPECT_EQ(keep->childNodes()[0]->wholeText(), QStringLiteral("text"));
    // Every member is detached, the paragraph from its removed aside too.
    for (HtmlNode* b : bars)
        EXPECT_EQ(b->parent(), nullptr);
    // bars[0] is the first aside; its p was a member too and was detached from it, so the aside
    // has no children left. bars[1] is that p, still holding its text.
    EXPECT_TRUE(bars[0]->childNodes().empty());
    EXPECT_EQ(bars[1]->text(), QStringLiteral("menu"));

    // Removing the body itself leaves body() null, and nothing that was below it can be found any
    // more.
    doc->body()->remove();
    EXPECT_EQ(doc->body(), nullptr);
    EXPECT_TRUE(doc->select(QStringLiteral("div")).empty());
}

TEST(HtmlDocument, DeepNestingNeedsNoDeepStack)
{
    constexpr int depth = 10000;
    QByteArray html = "<body>";
    for (int i = 0; i < depth; ++i)
        html += "<div class=\"d\">";
    html += "<span>x</span>";
    for (int i = 0; i < depth; ++i)
        html += "</div>";
    html += "</body>";

    auto doc = HtmlDocument::parse(html);
    // All 10000 divs still exist even though nesting stops at maxDepth, so the deeper ones are
    // attached without deepening the tree. The child and descendant selector chains must still
    // match across them.
    EXPECT_EQ(doc->select(QStringLiteral("div")).size(), size_t(depth));
    EXPECT_EQ(doc->select(QStringLiteral("div > span")).size(), 1u);
    EXPECT_EQ(doc->select(QStringLiteral("body div.d div span")).size(), 1u);
    EXPECT_EQ(doc->body()->text(), QStringLiteral("x"));
    HtmlNode* span = doc->selectFirst(QStringLiteral("span"));
    ASSERT_NE(span, nullptr);
    int ancestors = 0;
    // Walks parent() until it returns null, counting each ancestor of the span.
    for (HtmlNode* p = span->parent(); p; p = p->parent())
        ++ancestors;
    // The tree stops nesting at its limit: the span hangs on the element at the limit.
    EXPECT_EQ(ancestors, HtmlDocument::maxDepth);
    doc.reset();   // destruction walks no recursion either
}

// The system refuses the parser memory (an address-space limit, in a child): the page is
// refused with a clear error instead of ending the program, and the next parse works.
TEST(HtmlDocument, MemoryRefusedDuringTheParseIsAnError)
{
#if defined(__SANITIZE_ADDRESS__)
    // Skipped under the address sanitizer, as the message given to GTEST_SKIP states.
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#else
    // The lambda's JSON object is the report. The assertions need it to be present, so the child
    // must finish and hand its object back.
    const std::optional<QJsonObject> report = testsupport::runInChild([] {
        // Millions of elements: the parser needs far more than the 256 MB left to it.
        const QByteArray page = QByteArray("<div>") + QByteArray("<p>x</p>").repeated(3'000'000) + QByteArray("</div>");
        const qint64 mapped = testsupport::mappedBytes();
        rlimit limit {};
        ::getrlimit(RLIMIT_AS, &limit);
        // Sets the soft limit to what is already mapped plus 256 << 20 bytes, so the process may
        // grow by only 256 MB from here.
        limit.rlim_cur = rlim_t(mapped + (qint64(256) << 20));
        ::setrlimit(RLIMIT_AS, &limit);
        QJsonObject result;
        try {
            // A parse that succeeds records "none", which the expectation below rejects.
            HtmlDocument::parse(page);
            result[QStringLiteral("error")] = QStringLiteral("none");
        } catch (const ParseError& error) {
            result[QStringLiteral("error")] = QString::fromUtf8(error.what());
        }
        // After the failure, a small parse under the same limit must still return a document with
        // a body.
        result[QStringLiteral("next")] = HtmlDocument::parse(QByteArray("<p>next</p>"))->body()->text();
        return result;
    });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->value(QStringLiteral("error")).toString(), QStringLiteral("There is not enough memory to parse the page"));
    EXPECT_EQ(report->value(QStringLiteral("next")).toString(), QStringLiteral("next"));
#endif
}

} // namespace
