/*
 * Lays out an HTML table as a pipe table. rows collects the table's own rows, with head rows first
 * and foot rows last, and cells picks each row's th and td children. write builds a grid from
 * these, sizes it to the widest row, and hands each cell back to the caller through writeCell. The
 * callback writes into the same output while single-line mode is on, so a cell's text folds and
 * its "|" is escaped as it is written.
 */
#include "convert/MarkdownTable.h"

#include "convert/MarkdownOutput.h"
#include "html/HtmlNode.h"

#include <algorithm>

std::vector<const HtmlNode*> MarkdownTable::rows(const HtmlNode& table)
{
    std::vector<const HtmlNode*> head;
    std::vector<const HtmlNode*> body;
    std::vector<const HtmlNode*> foot;
    for (const HtmlNode* child : table.childNodes()) {
        if (!child->isElement()) {
            continue;
        }
        const HtmlTag tag = child->tag();
        // A section's rows go to its own list; a tbody's go to the body, so a tfoot placed before
        // a tbody still ends up last.
        auto& target = tag == HtmlTag::Thead ? head : tag == HtmlTag::Tfoot ? foot : body;
        // A tr directly under the table is a body row.
        if (tag == HtmlTag::Tr) {
            body.push_back(child);
        } else if (tag == HtmlTag::Thead || tag == HtmlTag::Tbody || tag == HtmlTag::Tfoot) {
            for (const HtmlNode* row : child->childNodes()) {
                if (row->isElement() && row->tag() == HtmlTag::Tr) {
                    target.push_back(row);
                }
            }
        }
    }
    std::vector<const HtmlNode*> rows = std::move(head);
    rows.insert(rows.end(), body.begin(), body.end());
    rows.insert(rows.end(), foot.begin(), foot.end());
    return rows;
}

std::vector<const HtmlNode*> MarkdownTable::cells(const HtmlNode& row)
{
    std::vector<const HtmlNode*> cells;
    for (const HtmlNode* cell : row.childNodes()) {
        if (cell->isElement() && (isHeaderCell(*cell) || cell->tag() == HtmlTag::Td)) {
            cells.push_back(cell);
        }
    }
    return cells;
}

bool MarkdownTable::isHeaderCell(const HtmlNode& cell)
{
    return cell.isElement() && cell.tag() == HtmlTag::Th;
}

void MarkdownTable::write(const HtmlNode& table, MarkdownOutput& out,
    const std::function<void(const HtmlNode& cell)>& writeCell)
{
    std::vector<std::vector<const HtmlNode*>> grid;
    std::size_t columns = 0;
    bool hasHeaderCells = false;
    for (const HtmlNode* row : rows(table)) {
        grid.push_back(cells(*row));
        // Rows of 2 and 3 cells give 3 columns; the shorter row gets an empty cell at its end.
        columns = std::max(columns, grid.back().size());
        // A th in any row counts, but only the first row is written as the header.
        hasHeaderCells = hasHeaderCells || std::any_of(grid.back().begin(), grid.back().end(),
            [](const HtmlNode* cell) { return isHeaderCell(*cell); });
    }
    // Nothing is written, not even a blank line, when no row has a cell.
    if (columns == 0) {
        return;
    }

    const auto writeRow = [&](const std::vector<const HtmlNode*>& line) {
        out += QLatin1String("| ");
        for (std::size_t column = 0; column < columns; ++column) {
            if (column > 0) {
                out += QLatin1String(" | ");
            }
            if (column < line.size()) {
                // Recorded after the separator, so only the cell's own trailing blanks are
                // dropped: "x " is written as "x".
                const qsizetype start = out.size();
                // The begin/end pair nests, so a table inside a cell keeps single-line mode and is
                // folded only once.
                out.beginSingleLine();
                writeCell(*line[column]);
                out.endSingleLine();
                out.chopBlanksAfter(start);
            }
        }
        out += QLatin1String(" |\n");
    };
    // Blank lines around the table keep it from joining a neighbouring paragraph.
    out.ensureBlankLine();
    std::size_t first = 0;
    if (hasHeaderCells) {
        writeRow(grid.front());
        first = 1;
    } else {
        // Without header cells a named header is made up, and every grid row is written as a body
        // row.
        out += QLatin1String("| ");
        for (std::size_t column = 1; column <= columns; ++column) {
            if (column > 1) {
                out += QLatin1String(" | ");
            }
            out += QLatin1String("Col ");
            out += QString::number(column);
        }
        out += QLatin1String(" |\n");
    }
    // The delimiter row for 2 columns is "| --- | --- |".
    out += QLatin1Char('|');
    for (std::size_t column = 0; column < columns; ++column) {
        out += QLatin1String(" --- |");
    }
    out += QLatin1Char('\n');
    for (std::size_t row = first; row < grid.size(); ++row) {
        writeRow(grid[row]);
    }
    out.ensureBlankLine();
}
