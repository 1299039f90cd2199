#pragma once

#include <QByteArray>

// Keeps gumbo's work on a page linear; the rest of this folder serves it. gumbo 0.10.1 has no
// depth limit, and its tree builder searches the whole stack of open elements for most tokens,
// so its time grows with the square of the nesting: a page nested some 100,000 levels deep
// takes minutes. Before gumbo sees a page, one pass predicts gumbo's stack of open elements
// token by token (HtmlTagScanner splits the page as its tokenizer does, HtmlTreeBuilderModel
// follows its tree builder) and writes the end tag right after the start tag of every element
// that would open deeper than `maxDepth`: such elements stay in the page, empty, and what the
// page puts inside them follows them. Their own end tags, met later, are left out.
//
// A page that never nests that deep comes back unchanged: the very same bytes, not a copy.
//
// The model is checked against gumbo itself (tests/html/HtmlDepthLimitTest.cpp): gumbo parses
// the limited page and its tree must stay within the limit, for deep pages of every shape and
// for random tag soup of the constructs the tree builder treats specially; pages that need no
// limit (the converter's fixtures, decoy markup, soup gumbo nests shallow) must reach gumbo
// unchanged. fuzz/run's deep seeds and bench/convert's deep_page_bench watch the time.
class HtmlDepthLimiter {
public:
    struct Result {
        QByteArray html;
        bool changed = false;
        // The page repeats its unclosed formatting (b, i, a, ...) in block after block so often
        // that the tree would grow far beyond the page's size: the page is not to be parsed.
        bool tooRepetitive = false;
    };

    static Result limit(const QByteArray& html, int maxDepth);
};
