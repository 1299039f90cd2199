#pragma once

#include <functional>
#include <vector>

class HtmlNode;
class MarkdownOutput;

// The layout of a Markdown table: which rows and cells of a "table" element it shows, and the
// pipe table written around the cells' content.
class MarkdownTable {
public:
    // Rows of this table only (not of tables nested in its cells): head, body, then foot.
    static std::vector<const HtmlNode*> rows(const HtmlNode& table);
    // The "th" and "td" cells of a row, in order.
    static std::vector<const HtmlNode*> cells(const HtmlNode& row);
    static bool isHeaderCell(const HtmlNode& cell);

    // Writes the table into `out`, each cell's content by `writeCell` on one line (in `out`'s
    // single-line mode, so that a table nested in a cell is folded once, as it is written).
    // The first row is the header when the table has header cells, else the columns are
    // named "Col 1", "Col 2", ... Writes nothing when no row has a cell.
    static void write(const HtmlNode& table, MarkdownOutput& out,
        const std::function<void(const HtmlNode& cell)>& writeCell);
};
