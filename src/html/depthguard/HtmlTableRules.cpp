/*
 * Applies gumbo's rules for the table-related insertion modes (cell, caption, column group,
 * select, select in table, and the table, table body and row modes) to the shared tree-builder
 * state. Each tag pops, pushes or leaves the open-element stack and the formatting list. Tags
 * these modes treat as in body are handed to HtmlBodyRules. Both entry points return true when the
 * token changed the stack and must be read again.
 */
#include "html/depthguard/HtmlTableRules.h"

#include "html/depthguard/HtmlBodyRules.h"
#include "html/depthguard/HtmlTagGroups.h"

namespace {

using Stack = HtmlOpenElementStack;
using Groups = HtmlTagGroups;
using Namespace = HtmlTreeBuilderState::Namespace;
using Scope = HtmlTreeBuilderState::Scope;
using Element = HtmlTreeBuilderState::Element;

// The contexts the stack is cleared back to before a row, a section or a table part goes in.
// popUntilCurrentIn stops at the first of them, and template and html end the search as well.
const std::initializer_list<GumboTag> rowContext {GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML};
const std::initializer_list<GumboTag> bodyContext {GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT,
    GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML};
const std::initializer_list<GumboTag> tableContext {GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_HTML};

} // namespace

HtmlTableRules::HtmlTableRules(HtmlTreeBuilderState& state, HtmlBodyRules& body)
    : s_(state)
    , body_(body)
{
}

bool HtmlTableRules::startTag(const HtmlTagToken& token, Mode mode)
{
    switch (mode) {
    case Mode::Cell:
    case Mode::Caption: {
        if (!Groups::isTablePart(token.tag)) {
            body_.startTag(token);
            return false;
        }
        // A table part ends the open cell or caption, and is read again.
        const bool cell = mode == Mode::Cell;
        // Cell mode takes the higher of the open td and th. If that element is not in table scope,
        // the tag is dropped.
        const int open = cell ? s_.stack.topmostOf({GUMBO_TAG_TD, GUMBO_TAG_TH}) : s_.stack.topmost(GUMBO_TAG_CAPTION);
        if (!s_.stack.inScope(open, Scope::Table))
            return false;
        if (cell) {
            s_.closeCell();
        } else {
            s_.stack.popFrom(open);
            // The caption's marker, pushed when the caption opened, leaves together with the
            // formatting entries after it.
            s_.formatting.clearToLastMarker();
        }
        return true;
    }
    case Mode::ColumnGroup:
        // A col has no end tag and an html start tag opens nothing, so neither changes the stack.
        if (token.tag == GUMBO_TAG_COL || token.tag == GUMBO_TAG_HTML)
            return false;
        if (token.tag == GUMBO_TAG_TEMPLATE) {
            body_.startTag(token);
            return false;
        }
        // Anything else closes the colgroup and is read again; when the current node is not a
        // colgroup, it is dropped.
        if (!s_.stack.currentIs(GUMBO_TAG_COLGROUP))
            return false;
        s_.stack.pop();
        return true;
    case Mode::Select:
    case Mode::SelectInTable:
        return startTagInSelect(token, mode == Mode::SelectInTable);
    default:
        return startTagInTable(token, mode);
    }
}

bool HtmlTableRules::endTag(const HtmlTagToken& token, Mode mode)
{
    const GumboTag tag = token.tag;
    switch (mode) {
    case Mode::Cell:
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
            // A cell's end tag closes the cell and its formatting back to the cell's marker, but
            // only when that cell is open in table scope.
            if (s_.stack.tagInScope(tag, Scope::Table)) {
                s_.stack.popUntilTag(tag);
                s_.formatting.clearToLastMarker();
            }
            return false;
        }
        // These close the cell and are read again, but only when the element they end is open in
        // table scope.
        if (Groups::isOneOf(tag, {GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TR})) {
            if (!s_.stack.tagInScope(tag, Scope::Table))
                return false;
            s_.closeCell();
            return true;
        }
        if (!Groups::isOneOf(tag, {GUMBO_TAG_BODY, GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_HTML}))
            body_.endTag(token);
        return false;
    case Mode::Caption:
        if (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_TABLE) {
            if (!s_.stack.tagInScope(GUMBO_TAG_CAPTION, Scope::Table))
                return false;
            s_.stack.popUntilTag(GUMBO_TAG_CAPTION);
            s_.formatting.clearToLastMarker();
            // Both close the caption; only </table> is read again, so that it closes the table
            // too.
            return tag == GUMBO_TAG_TABLE;
        }
        if (!Groups::isTablePart(tag) && tag != GUMBO_TAG_BODY && tag != GUMBO_TAG_HTML)
            body_.endTag(token);
        return false;
    case Mode::ColumnGroup:
        if (tag == GUMBO_TAG_COLGROUP) {
            if (s_.stack.currentIs(GUMBO_TAG_COLGROUP))
                s_.stack.pop();
            return false;
        }
        if (tag == GUMBO_TAG_TEMPLATE) {
            body_.endTag(token);
            return false;
        }
        if (tag == GUMBO_TAG_COL || !s_.stack.currentIs(GUMBO_TAG_COLGROUP))
            return false;
        s_.stack.pop();
        return true;
    case Mode::Select:
    case Mode::SelectInTable:
        return endTagInSelect(token, mode == Mode::SelectInTable);
    default:
        return endTagInTable(token, mode);
    }
}

bool HtmlTableRules::startTagInTable(const HtmlTagToken& token, Mode mode)
{
    const GumboTag tag = token.tag;
    const auto insert = [&] { s_.insertHtml(tag, token.name, true); };
    if (mode == Mode::Row) {
        // A cell clears the row back to its tr and is followed by a marker, so formatting opened
        // inside the cell is neither reopened nor adopted beyond it.
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
            s_.stack.popUntilCurrentIn(rowContext);
            insert();
            s_.formatting.pushMarker();
            return false;
        }
        if (Groups::isTablePart(tag)) {
            if (!s_.stack.tagInScope(GUMBO_TAG_TR, Scope::Table))
                return false;
            s_.stack.popUntilCurrentIn(rowContext);
            s_.stack.pop();
            return true;
        }
    } else if (mode == Mode::TableBody) {
        if (tag == GUMBO_TAG_TR) {
            s_.stack.popUntilCurrentIn(bodyContext);
            insert();
            return false;
        }
        // A cell placed straight in a section gets an implied tr and is read again inside it.
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
            s_.stack.popUntilCurrentIn(bodyContext);
            s_.insertHtml(GUMBO_TAG_TR, "tr");
            return true;
        }
        if (Groups::isTablePart(tag)) {
            // topmostOf takes the highest of the three sections.
            if (!s_.stack.inScope(s_.stack.topmostOf({GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}), Scope::Table))
                return false;
            s_.stack.popUntilCurrentIn(bodyContext);
            s_.stack.pop();
            return true;
        }
    }
    // From here on come the table mode's own rules, which the row and table body modes fall
    // through to for their other tags.
    switch (tag) {
    case GUMBO_TAG_CAPTION:
        s_.stack.popUntilCurrentIn(tableContext);
        s_.formatting.pushMarker();
        insert();
        return false;
    case GUMBO_TAG_COLGROUP:
        s_.stack.popUntilCurrentIn(tableContext);
        insert();
        return false;
    case GUMBO_TAG_COL:
        s_.stack.popUntilCurrentIn(tableContext);
        // A col without a colgroup opens an implied one and is read again inside it; td, th and tr
        // do the same with an implied tbody.
        s_.insertHtml(GUMBO_TAG_COLGROUP, "colgroup");
        return true;
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
        s_.stack.popUntilCurrentIn(tableContext);
        insert();
        return false;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TR:
        s_.stack.popUntilCurrentIn(tableContext);
        s_.insertHtml(GUMBO_TAG_TBODY, "tbody");
        return true;
    case GUMBO_TAG_TABLE:
        // A table start tag closes the open table and is read again, so the new table opens beside
        // it, not inside it. With no table in table scope, it is dropped.
        if (!s_.stack.tagInScope(GUMBO_TAG_TABLE, Scope::Table))
            return false;
        s_.stack.popUntilTag(GUMBO_TAG_TABLE);
        return true;
    case GUMBO_TAG_INPUT:
        // A hidden input is a void element and adds no depth; other inputs are read as in body.
        if (Groups::isHiddenInput(token))
            return false;
        body_.startTag(token);
        return false;
    case GUMBO_TAG_FORM:
        // A form in a table is pushed and popped at once, adding no depth. It is only recorded
        // when no form is set and no template is open.
        if (!s_.form && s_.stack.topmost(GUMBO_TAG_TEMPLATE) == Stack::none) {
            s_.form = s_.insertHtml(GUMBO_TAG_FORM, "form");
            s_.stack.pop();
        }
        return false;
    default:
        // Everything else lands in front of the table, but opens on the stack all the same.
        body_.startTag(token);
        return false;
    }
}

bool HtmlTableRules::startTagInSelect(const HtmlTagToken& token, bool inTable)
{
    const GumboTag tag = token.tag;
    const auto selectInScope = [this] {
        // Select scope: only option and optgroup elements may lie between the top and a select.
        // Any other element, or a foreign one, ends the search with false.
        for (int i = s_.stack.size() - 1; i >= 0; --i) {
            const Element& element = s_.stack.at(i);
            if (element.ns == Namespace::Html && element.tag == GUMBO_TAG_SELECT)
                return true;
            if (element.ns != Namespace::Html
                || (element.tag != GUMBO_TAG_OPTION && element.tag != GUMBO_TAG_OPTGROUP))
                return false;
        }
        return false;
    };
    // Inside a select within a table, a table tag closes the select and is read again.
    if (inTable
        && Groups::isOneOf(tag, {GUMBO_TAG_CAPTION, GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD,
                            GUMBO_TAG_TR, GUMBO_TAG_TD, GUMBO_TAG_TH})) {
        s_.stack.popUntilTag(GUMBO_TAG_SELECT);
        return true;
    }
    switch (tag) {
    // An open option ends where the next option or optgroup begins, so options never nest.
    case GUMBO_TAG_OPTION:
        if (s_.stack.currentIs(GUMBO_TAG_OPTION))
            s_.stack.pop();
        s_.insertHtml(tag, token.name, true);
        return false;
    case GUMBO_TAG_OPTGROUP:
        if (s_.stack.currentIs(GUMBO_TAG_OPTION))
            s_.stack.pop();
        if (s_.stack.currentIs(GUMBO_TAG_OPTGROUP))
            s_.stack.pop();
        s_.insertHtml(tag, token.name, true);
        return false;
    case GUMBO_TAG_SELECT:
        // A nested select start tag acts as the end tag of the open select and opens nothing.
        if (selectInScope())
            s_.stack.popUntilTag(GUMBO_TAG_SELECT);
        return false;
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_TEXTAREA:
        // These close the select and are read again, or are dropped when no select is in select
        // scope.
        if (!selectInScope())
            return false;
        s_.stack.popUntilTag(GUMBO_TAG_SELECT);
        return true;
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_TEMPLATE:
        body_.startTag(token);
        return false;
    default:
        return false;   // ignored inside a select
    }
}

bool HtmlTableRules::endTagInTable(const HtmlTagToken& token, Mode mode)
{
    const GumboTag tag = token.tag;
    if (mode == Mode::Row) {
        if (tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TABLE
            || Groups::isOneOf(tag, {GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD})) {
            // </tbody>, </thead> and </tfoot> also need their own section in table scope. Example:
            // </tbody> with tbody and tr in scope pops to the tr, then pops the tr. It returns
            // true, so </tbody> is read again to close the section.
            if (tag != GUMBO_TAG_TR && tag != GUMBO_TAG_TABLE && !s_.stack.tagInScope(tag, Scope::Table))
                return false;
            if (!s_.stack.tagInScope(GUMBO_TAG_TR, Scope::Table))
                return false;
            s_.stack.popUntilCurrentIn(rowContext);
            s_.stack.pop();
            return tag != GUMBO_TAG_TR;
        }
        if (Groups::isOneOf(tag, {GUMBO_TAG_BODY, GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_HTML,
                             GUMBO_TAG_TD, GUMBO_TAG_TH}))
            return false;
    } else if (mode == Mode::TableBody) {
        if (Groups::isOneOf(tag, {GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD})) {
            // A section's end tag closes it back to its context, or is dropped when that section
            // is out of scope.
            if (s_.stack.tagInScope(tag, Scope::Table)) {
                s_.stack.popUntilCurrentIn(bodyContext);
                s_.stack.pop();
            }
            return false;
        }
        if (tag == GUMBO_TAG_TABLE) {
            // </table> inside a section needs some section in table scope. It closes that section
            // and is read again to close the table.
            if (!s_.stack.inScope(s_.stack.topmostOf({GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}), Scope::Table))
                return false;
            s_.stack.popUntilCurrentIn(bodyContext);
            s_.stack.pop();
            return true;
        }
        if (Groups::isOneOf(tag, {GUMBO_TAG_BODY, GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_HTML,
                             GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR}))
            return false;
    }
    if (tag == GUMBO_TAG_TABLE) {
        // With a table in table scope, </table> closes it and is not read again; otherwise it is
        // dropped.
        if (s_.stack.tagInScope(GUMBO_TAG_TABLE, Scope::Table))
            s_.stack.popUntilTag(GUMBO_TAG_TABLE);
        return false;
    }
    if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML || Groups::isTablePart(tag))
        return false;
    body_.endTag(token);
    return false;
}

bool HtmlTableRules::endTagInSelect(const HtmlTagToken& token, bool inTable)
{
    const GumboTag tag = token.tag;
    if (inTable
        && Groups::isOneOf(tag, {GUMBO_TAG_CAPTION, GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD,
                            GUMBO_TAG_TR, GUMBO_TAG_TD, GUMBO_TAG_TH})) {
        if (!s_.stack.tagInScope(tag, Scope::Table))
            return false;
        s_.stack.popUntilTag(GUMBO_TAG_SELECT);
        return true;
    }
    switch (tag) {
    case GUMBO_TAG_OPTGROUP:
        // </optgroup> over an option first closes the option, but only when an optgroup lies
        // directly beneath it.
        if (s_.stack.currentIs(GUMBO_TAG_OPTION) && s_.stack.size() > 1) {
            const Element& previous = s_.stack.at(s_.stack.size() - 2);
            if (previous.ns == Namespace::Html && previous.tag == GUMBO_TAG_OPTGROUP)
                s_.stack.pop();
        }
        if (s_.stack.currentIs(GUMBO_TAG_OPTGROUP))
            s_.stack.pop();
        return false;
    case GUMBO_TAG_OPTION:
        if (s_.stack.currentIs(GUMBO_TAG_OPTION))
            s_.stack.pop();
        return false;
    case GUMBO_TAG_SELECT:
        // Walks select scope just as startTagInSelect does and pops from the select; with no
        // select in scope, the end tag is dropped.
        for (int i = s_.stack.size() - 1; i >= 0; --i) {
            const Element& element = s_.stack.at(i);
            if (element.ns == Namespace::Html && element.tag == GUMBO_TAG_SELECT) {
                s_.stack.popFrom(i);
                break;
            }
            if (element.ns != Namespace::Html
                || (element.tag != GUMBO_TAG_OPTION && element.tag != GUMBO_TAG_OPTGROUP))
                break;
        }
        return false;
    case GUMBO_TAG_TEMPLATE:
        body_.endTag(token);
        return false;
    default:
        return false;
    }
}
