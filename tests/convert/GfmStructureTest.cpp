// The notes must be valid GitHub-flavoured Markdown: tables parse as tables and fenced code as
// code blocks, inside the "> " callouts and, with the callout prefix taken away, on their own.

#include "ConverterTestSupport.h"

#include <QStringList>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using convtest::body;
using convtest::convert;
using convtest::page;

namespace {

// One table or code block found anywhere in a parsed note, with what the checks below compare.
struct Block {
    bool table = false;      // else a code block
    bool inQuote = false;
    // Each child of a table node is a row, so the header row counts too: a header and three body
    // rows give 4.
    int rows = 0;            // tables: header and body rows
    int columns = 0;
    QString literal;         // code blocks: the code; tables: the first body row's cells joined by "|"
    QString info;
};

// Only the document's direct block-quote children are counted as callouts; quotes nested inside
// them are not.
struct Structure {
    int topLevelQuotes = 0;
    std::vector<Block> blocks;
};

// Joins the literals of the text and inline-code nodes under node, root included, in document
// order. Other inline nodes, such as line breaks or emphasis markers, add nothing.
QString nodeText(cmark_node* node)
{
    QString text;
    cmark_iter* iter = cmark_iter_new(node);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node* current = cmark_iter_get_node(iter);
        if (event == CMARK_EVENT_ENTER) {
            const cmark_node_type type = cmark_node_get_type(current);
            if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
                text += QString::fromUtf8(cmark_node_get_literal(current));
            }
        }
    }
    cmark_iter_free(iter);
    return text;
}

Structure parse(const QString& markdown)
{
    const convtest::GfmDocument document = convtest::parseGfm(markdown);

    Structure structure;
    // Walks only the root's direct children, so a quote inside a callout does not raise the
    // callout count.
    for (cmark_node* child = cmark_node_first_child(document.get()); child; child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) == CMARK_NODE_BLOCK_QUOTE) {
            ++structure.topLevelQuotes;
        }
    }
    cmark_iter* iter = cmark_iter_new(document.get());
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        // Leaf blocks such as code blocks yield only an enter event, and tables are counted on
        // enter, so each block is recorded once.
        if (event != CMARK_EVENT_ENTER) {
            continue;
        }
        cmark_node* node = cmark_iter_get_node(iter);
        const bool code = cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK;
        // Tables come from an extension and have no core node-type constant, so they are
        // recognised by their type name.
        const bool table = std::strcmp(cmark_node_get_type_string(node), "table") == 0;
        if (!code && !table) {
            continue;
        }
        Block block;
        block.table = table;
        // The walk goes up through every ancestor, so a block nested several levels inside a quote
        // still counts as in a quote.
        for (cmark_node* up = cmark_node_parent(node); up; up = cmark_node_parent(up)) {
            block.inQuote = block.inQuote || cmark_node_get_type(up) == CMARK_NODE_BLOCK_QUOTE;
        }
        if (code) {
            block.literal = QString::fromUtf8(cmark_node_get_literal(node));
            block.info = QString::fromUtf8(cmark_node_get_fence_info(node));
        } else {
            // The column count comes from the table extension, not from the cells of any one row,
            // which can differ on ragged rows.
            block.columns = cmark_gfm_extensions_get_table_columns(node);
            for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
                ++block.rows;
                // Row 1 is the header, so row 2 is the first body row; later rows add only to the
                // count.
                if (block.rows == 2) {
                    QStringList cells;
                    for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
                        cells.append(nodeText(cell));
                    }
                    block.literal = cells.join(QLatin1Char('|'));
                }
            }
        }
        structure.blocks.push_back(block);
    }
    cmark_iter_free(iter);
    return structure;
}

// The contents of every callout with the "> " prefix and the callout's title line removed.
QString withoutCallouts(const QString& note)
{
    QStringList lines;
    bool inCallout = false;
    for (const QString& line : note.split(QLatin1Char('\n'))) {
        // A callout's title line becomes an empty line, so its contents stay apart from what comes
        // before and keep the note's line count.
        if (line.startsWith(QLatin1String("> [!"))) {
            inCallout = true;
            lines.append(QString());
            continue;
        }
        if (inCallout && line.startsWith(QLatin1Char('>'))) {
            // Both "> text" and a bare ">" are unwrapped; a line of ">" alone becomes empty.
            lines.append(line.mid(line.startsWith(QLatin1String("> ")) ? 2 : 1));
            continue;
        }
        // Any line not starting with ">" ends the callout and is kept as it stands.
        inCallout = false;
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// A fixture and the callouts, tables and code blocks its note must hold.
struct Case {
    const char* page;
    int callouts;
    int tables;
    int codeBlocks;
};

TEST(GfmStructure, FixtureNotesKeepTheirTablesAndCodeBlocks)
{
    const Case cases[] = {
        { "nodes.html", 1, 1, 2 },
        { "code.html", 1, 0, 3 },
        { "tables.html", 1, 2, 0 },
        { "details.html", 1, 0, 0 },
        { "referenced.html", 2, 0, 0 },
        { "user-messages.html", 1, 0, 0 },
        { "day-groups.html", 7, 0, 0 },
        { "bot-name-headers.html", 6, 0, 0 },
        { "attachments.html", 1, 0, 0 },
    };
    for (const Case& c : cases) {
        const QString note = body(convert(page(QString::fromLatin1(c.page))).note);
        const Structure inside = parse(note);
        EXPECT_EQ(inside.topLevelQuotes, c.callouts) << c.page;
        // Parsing the unwrapped text checks that tables and code blocks still parse as such once
        // the callout prefixes are gone, not only inside the quotes.
        const Structure outside = parse(withoutCallouts(note));
        for (const Structure* structure : { &inside, &outside }) {
            // Only in the inside pass must every block lie within a quote; in the outside pass the
            // counts alone are compared.
            const bool callouts = structure == &inside;
            int tables = 0;
            int codeBlocks = 0;
            for (const Block& block : structure->blocks) {
                (block.table ? tables : codeBlocks) += 1;
                if (callouts) {
                    EXPECT_TRUE(block.inQuote) << c.page;
                }
            }
            EXPECT_EQ(tables, c.tables) << c.page << (callouts ? " in callouts" : " on its own");
            EXPECT_EQ(codeBlocks, c.codeBlocks) << c.page << (callouts ? " in callouts" : " on its own");
        }
    }
}

TEST(GfmStructure, CodeWithFencesInsideStaysOneBlock)
{
    const Structure structure = parse(body(convert(page(QStringLiteral("code.html"))).note));
    // ASSERT ends the test before the indexing below if the count differs.
    ASSERT_EQ(structure.blocks.size(), 3U);
    EXPECT_EQ(structure.blocks[0].info, QStringLiteral("markdown"));
    // The inner "```js" fence and the "````" run must not close the block: they stay in its code,
    // and the whole text is one block.
    EXPECT_EQ(structure.blocks[0].literal,
        QStringLiteral("Use a fence:\n```js\nlet x = 1;\n```\nand ```` four.\n"));
    // The blank line inside the fence stays part of the code and does not split the block.
    EXPECT_EQ(structure.blocks[1].literal, QStringLiteral("no language\n\nkept blank line\n"));
    EXPECT_EQ(structure.blocks[2].info, QStringLiteral("sh"));
    EXPECT_EQ(structure.blocks[2].literal, QStringLiteral("ls -l\n"));
}

TEST(GfmStructure, TableCellsKeepTheirBars)
{
    const Structure structure = parse(body(convert(page(QStringLiteral("tables.html"))).note));
    ASSERT_EQ(structure.blocks.size(), 2U);
    EXPECT_EQ(structure.blocks[0].columns, 3);
    EXPECT_EQ(structure.blocks[0].rows, 4);
    // The expected string pins the exact cell texts, bars included, because joining cells with "|"
    // cannot tell a bar inside a cell from one between cells.
    EXPECT_EQ(structure.blocks[0].literal, QStringLiteral("a|b|either a | b|"));
    EXPECT_EQ(structure.blocks[1].columns, 2);
    EXPECT_EQ(structure.blocks[1].rows, 3);
    EXPECT_EQ(structure.blocks[1].literal, QStringLiteral("1|2"));
}

} // namespace
