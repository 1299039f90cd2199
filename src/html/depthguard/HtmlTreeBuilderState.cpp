/*
 * Keeps what the tree builder model carries between tokens and the steps its insertion modes
 * share: pushing HTML and foreign elements onto the open-element stack, reading the insertion mode
 * back from that stack, and closing a p or a cell. Each push made for the current token sets
 * pushedForToken, which stays set until a caller resets it. Names of unknown and foreign elements
 * are lowercased and interned to small ids, so the same name in any case gets one id. The
 * constructor pushes html and then body before any token is seen.
 */
#include "html/depthguard/HtmlTreeBuilderState.h"

#include "html/depthguard/HtmlTagGroups.h"

namespace {

using Stack = HtmlOpenElementStack;
using Groups = HtmlTagGroups;

} // namespace

HtmlTreeBuilderState::HtmlTreeBuilderState()
{
    // html and body are there from the start; the head comes and goes before the body, at
    // the body's depth.
    insertHtml(GUMBO_TAG_HTML, "html");
    insertHtml(GUMBO_TAG_BODY, "body");
}

// Ids are handed out from the map's size, so each new name gets the next number and keeps it: the
// first name "My-El" gets 0, a later "my-el" finds that entry and also gets 0, and a new "x-y"
// gets 1.
std::uint32_t HtmlTreeBuilderState::internName(std::string_view name)
{
    std::string key = HtmlTagScanner::lowered(name);
    const auto it = names_.find(key);
    if (it != names_.end())
        return it->second;
    const auto id = std::uint32_t(names_.size());
    names_.emplace(std::move(key), id);
    return id;
}

// Looks up without adding, so a name that was never interned, such as an end tag for an element
// never opened, yields nothing rather than a fresh id.
std::optional<std::uint32_t> HtmlTreeBuilderState::knownName(std::string_view name) const
{
    const auto it = names_.find(HtmlTagScanner::lowered(name));
    return it == names_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

// Takes the topmost element in the ModeElement group and maps its tag to a mode, as resetting the
// insertion mode would: a tr above a table gives Row, and with no such element at all the mode is
// Body.
HtmlTreeBuilderState::Mode HtmlTreeBuilderState::mode() const
{
    const int position = stack.topmostIn(Stack::ModeElement);
    if (position == Stack::none)
        return Mode::Body;
    switch (stack.at(position).tag) {
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        return Mode::Cell;
    case GUMBO_TAG_TR:
        return Mode::Row;
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
        return Mode::TableBody;
    case GUMBO_TAG_CAPTION:
        return Mode::Caption;
    case GUMBO_TAG_COLGROUP:
        return Mode::ColumnGroup;
    case GUMBO_TAG_TABLE:
        return Mode::Table;
    default:
        // A select or a template keeps the mode its content is read in.
        return Mode(stack.at(position).contentMode);
    }
}

bool HtmlTreeBuilderState::inHead() const
{
    // A template in the head reads its content by the template rules.
    return head != Head::Over && stack.topmost(GUMBO_TAG_TEMPLATE) == Stack::none;
}

// Known tags get name 0 and their groups from the tag alone; an unknown tag gets its interned name
// and the UnknownHtmlElement group, so unknown elements are told apart by name. Returns what
// stack.push returns.
std::uint32_t HtmlTreeBuilderState::insertHtml(GumboTag tag, std::string_view name, bool forToken)
{
    Element element;
    element.tag = tag;
    element.name = tag == GUMBO_TAG_UNKNOWN ? internName(name) : 0;
    element.ns = Namespace::Html;
    element.groups = Groups::htmlGroups(tag);
    if (tag == GUMBO_TAG_UNKNOWN)
        element.groups |= Stack::UnknownHtmlElement;
    if (forToken)
        pushedForToken = true;
    return stack.push(element);
}

// Only SVG foreignObject, desc and title, MathML mi, mo, mn, ms and mtext, and annotation-xml get
// groups set here, each as a scope boundary and special; annotation-xml is an HTML integration
// point only when its encoding, in any case, is text/html or application/xhtml+xml. Every other
// foreign element is pushed with Element's default groups.
void HtmlTreeBuilderState::insertForeign(const HtmlTagToken& token, Namespace ns)
{
    Element element;
    element.ns = ns;
    element.tag = token.tag;
    element.name = token.tag == GUMBO_TAG_UNKNOWN ? internName(token.name) : 0;
    const auto integration = std::uint16_t(Stack::ScopeBoundary | Stack::Special | Stack::SpecialBlock);
    if (ns == Namespace::Svg && Groups::isOneOf(token.tag, {GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE})) {
        element.groups = integration | Stack::HtmlIntegrationPoint;
    } else if (ns == Namespace::MathMl
        && Groups::isOneOf(token.tag, {GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT})) {
        element.groups = integration | Stack::TextIntegrationPoint;
    } else if (ns == Namespace::MathMl && token.tag == GUMBO_TAG_ANNOTATION_XML) {
        element.groups = integration;
        const std::string encoding = HtmlTagScanner::lowered(HtmlTagScanner::attribute(token.attributes, "encoding"));
        if (encoding == "text/html" || encoding == "application/xhtml+xml")
            element.groups |= Stack::HtmlIntegrationPoint;
    }
    // Unlike the other inserts, a self-closing foreign tag leaves pushedForToken as it was.
    if (token.selfClosing)
        return;   // opened and closed at once
    stack.push(element);
    pushedForToken = true;
}

// The element goes in through the formatting list, which was built over this same stack; here the
// token is only marked as having its own element.
void HtmlTreeBuilderState::insertFormatting(const HtmlTagToken& token)
{
    formatting.insert(token);
    pushedForToken = true;
}

// Adds the count that formatting.reconstruct() returns to the running total that reconstructed()
// reports.
void HtmlTreeBuilderState::reconstructFormatting()
{
    reconstructed += formatting.reconstruct();
}

// Does nothing when no p is in button scope; otherwise pops every element down to and including
// the nearest p.
void HtmlTreeBuilderState::closePInButtonScope()
{
    if (stack.tagInScope(GUMBO_TAG_P, Scope::Button))
        stack.popUntilTag(GUMBO_TAG_P);
}

// Pops from the topmost td or th upward, then clears formatting entries back to the last marker,
// so formatting opened inside the cell is not reconstructed after it.
void HtmlTreeBuilderState::closeCell()
{
    stack.popFrom(stack.topmostOf({GUMBO_TAG_TD, GUMBO_TAG_TH}));
    formatting.clearToLastMarker();
}
