/*
 * Models the parser's stack of open elements one token at a time. startTag, endTag, text and
 * doctype update the shared HtmlTreeBuilderState, handing HTML tokens by insertion mode to the
 * body or table rules and foreign-content tokens to insertForeign or endTagInForeignContent.
 * startTag also applies maxDepth_: when the token pushed an element that makes the stack deeper
 * than the limit, it replays the matching end tag at once. The returned outcome tells the caller
 * whether the scanner must switch text mode and whether the element was flattened.
 */
#include "html/depthguard/HtmlTreeBuilderModel.h"

#include "html/depthguard/HtmlTagGroups.h"

#include <algorithm>

namespace {

using Stack = HtmlOpenElementStack;
using Groups = HtmlTagGroups;
using Namespace = HtmlTreeBuilderState::Namespace;
using Head = HtmlTreeBuilderState::Head;

} // namespace

HtmlTreeBuilderModel::HtmlTreeBuilderModel(int maxDepth)
    : maxDepth_(maxDepth)
{
}

bool HtmlTreeBuilderModel::cdataAllowed() const
{
    // Only with svg or MathML as the current element does the scanner read "<![CDATA[" as text.
    return state_.stack.current().ns != Namespace::Html;
}

bool HtmlTreeBuilderModel::useHtmlRules(const HtmlTagToken& token) const
{
    // The tests follow the tree builder's dispatch: an HTML current element always gets the HTML
    // rules. A text integration point takes text and every start tag except mglyph and malignmark.
    // annotation-xml takes an svg start tag, and an HTML integration point takes any start tag or
    // text.
    const Stack::Element& current = state_.stack.current();
    if (current.ns == Namespace::Html)
        return true;
    const bool start = token.kind == HtmlTagToken::Kind::StartTag;
    const bool text = token.kind == HtmlTagToken::Kind::Text;
    if ((current.groups & Stack::TextIntegrationPoint)
        && (text || (start && token.tag != GUMBO_TAG_MGLYPH && token.tag != GUMBO_TAG_MALIGNMARK)))
        return true;
    if (current.tag == GUMBO_TAG_ANNOTATION_XML && start && token.tag == GUMBO_TAG_SVG)
        return true;
    return (current.groups & Stack::HtmlIntegrationPoint) && (start || text);
}

HtmlTreeBuilderModel::StartTagOutcome HtmlTreeBuilderModel::startTag(const HtmlTagToken& token)
{
    HtmlTreeBuilderState& s = state_;
    // The per-token flags are reset first, because the rules set pushedForToken and textMode only
    // when they push or switch.
    s.pushedForToken = false;
    s.textMode.reset();
    s.tokensSeen = true;
    bool html = useHtmlRules(token);
    if (!html && Groups::breaksOutOfForeignContent(token)) {
        // Foreign elements are popped until an HTML element or an integration point is current,
        // never popping the last element, and the token is then handled as HTML.
        while (s.stack.size() > 1) {
            const Stack::Element& current = s.stack.current();
            if (current.ns == Namespace::Html
                || (current.groups & (Stack::HtmlIntegrationPoint | Stack::TextIntegrationPoint)))
                break;
            s.stack.pop();
        }
        html = true;
    }
    if (s.inFrameset) {
        // Only framesets nest in a frameset (none after the outermost closed); all else is
        // dropped.
        if (token.tag == GUMBO_TAG_FRAMESET && s.stack.size() > 1)
            s.insertHtml(token.tag, token.name, true);
        else if (token.tag == GUMBO_TAG_NOFRAMES)
            s.textMode = HtmlTagScanner::TextMode::RawText;
    } else if (!html) {
        s.insertForeign(token, s.stack.current().ns);
    } else if (!s.inHead() || !body_.startTagInHead(token)) {
        startTagInMode(token);
    }

    StartTagOutcome outcome;
    outcome.textMode = s.textMode;
    // Example: with maxDepth_ 3 and three open elements, a pushed div makes four, so a synthetic
    // </div> is built from the token without attributes, sent through endTag, and flattened is
    // set. A token that pushed nothing never triggers this.
    if (s.pushedForToken && s.stack.size() > maxDepth_) {
        // Too deep: the element stays, empty, and what the page puts inside it follows it.
        HtmlTagToken close = token;
        close.kind = HtmlTagToken::Kind::EndTag;
        close.attributes = {};
        close.selfClosing = false;
        endTag(close);
        outcome.flattened = true;
    }
    return outcome;
}

// A token handled in one mode may be handed to the next (a cell start tag closes the open cell
// first); each hand-over closes or opens something, so few are needed.
void HtmlTreeBuilderModel::startTagInMode(const HtmlTagToken& token)
{
    // A token still asking to be read again after eight passes is dropped.
    for (int pass = 0; pass < 8; ++pass) {
        bool again = false;
        switch (const Mode mode = state_.mode()) {
        case Mode::Body:
            body_.startTag(token);
            break;
        case Mode::Template:
            if (Groups::isOneOf(token.tag, {GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_LINK,
                                               GUMBO_TAG_META, GUMBO_TAG_NOFRAMES, GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE,
                                               GUMBO_TAG_TEMPLATE, GUMBO_TAG_TITLE})) {
                body_.startTag(token);
            } else {
                // The template's first start tag decides how its content is read.
                Mode content = Mode::Body;
                if (Groups::isOneOf(token.tag, {GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY,
                                                   GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD}))
                    content = Mode::Table;
                else if (token.tag == GUMBO_TAG_COL)
                    content = Mode::ColumnGroup;
                else if (token.tag == GUMBO_TAG_TR)
                    content = Mode::TableBody;
                else if (token.tag == GUMBO_TAG_TD || token.tag == GUMBO_TAG_TH)
                    content = Mode::Row;
                // The content mode is stored on the topmost template's stack entry, and the token
                // then goes round the loop again.
                state_.stack.at(state_.stack.topmost(GUMBO_TAG_TEMPLATE)).contentMode = std::uint8_t(content);
                again = true;
            }
            break;
        default:
            again = tables_.startTag(token, mode);
            break;
        }
        if (!again)
            return;
    }
}

void HtmlTreeBuilderModel::endTag(const HtmlTagToken& token)
{
    HtmlTreeBuilderState& s = state_;
    s.tokensSeen = true;
    if (s.inFrameset) {
        // In a frameset, only </frameset> does anything, and it never pops the last element.
        if (token.tag == GUMBO_TAG_FRAMESET && s.stack.size() > 1)
            s.stack.pop();
        return;
    }
    // The head's end-tag rules apply only while the current element is HTML.
    if (s.stack.current().ns == Namespace::Html && s.inHead() && body_.endTagInHead(token))
        return;
    if (s.stack.current().ns != Namespace::Html && endTagInForeignContent(token))
        return;
    endTagInMode(token);
}

void HtmlTreeBuilderModel::endTagInMode(const HtmlTagToken& token)
{
    for (int pass = 0; pass < 8; ++pass) {
        bool again = false;
        switch (const Mode mode = state_.mode()) {
        case Mode::Body:
            body_.endTag(token);
            break;
        case Mode::Template:
            // In template mode every end tag except </template> is dropped.
            if (token.tag == GUMBO_TAG_TEMPLATE)
                body_.endTag(token);
            break;
        default:
            again = tables_.endTag(token, mode);
            break;
        }
        if (!again)
            return;
    }
}

// In foreign content an end tag closes the nearest foreign element of its name among those
// open on top; otherwise the HTML rules decide.
bool HtmlTreeBuilderModel::endTagInForeignContent(const HtmlTagToken& token)
{
    const Stack& stack = state_.stack;
    // A match below the topmost HTML element is not used, so the HTML rules handle the tag
    // instead. A name without a GumboTag is found through knownName, and a name never seen matches
    // nothing.
    const int html = stack.topmostIn(Stack::HtmlElement);
    int found = Stack::none;
    for (const Namespace ns : {Namespace::Svg, Namespace::MathMl}) {
        int position = Stack::none;
        if (token.tag != GUMBO_TAG_UNKNOWN) {
            position = stack.topmost(token.tag, ns);
        } else if (const std::optional<std::uint32_t> name = state_.knownName(token.name)) {
            position = stack.topmostNamed(*name, ns);
        }
        // std::max keeps the later of the svg and MathML positions.
        found = std::max(found, position);
    }
    if (found == Stack::none || found < html)
        return false;
    // popFrom removes the match together with everything above it.
    state_.stack.popFrom(found);
    return true;
}

void HtmlTreeBuilderModel::doctype(std::string_view text)
{
    // Only a doctype before anything else counts.
    if (state_.tokensSeen)
        return;
    std::string name;
    // The loop skips the nine bytes of "<!DOCTYPE" and keeps every lowered byte that is not
    // whitespace or ">". "<!DOCTYPE html>" gives "html", so quirks is off. "<!DOCTYPE html PUBLIC
    // ...>" gives a longer string and turns quirks on.
    for (std::size_t i = 9; i < text.size(); ++i) {   // after "<!DOCTYPE"
        const char c = HtmlTagScanner::lowerAscii(text[i]);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != '>')
            name += c;
    }
    state_.quirks = name != "html";
    state_.tokensSeen = true;
}

void HtmlTreeBuilderModel::text(bool whitespace)
{
    HtmlTreeBuilderState& s = state_;
    // Whitespace does not set tokensSeen, so a doctype after leading whitespace still counts.
    if (!whitespace)
        s.tokensSeen = true;
    if (s.inFrameset)
        return;
    // In the head, whitespace is ignored. Other text ends the head, popping an open noscript
    // first.
    if (s.inHead()) {
        if (whitespace)
            return;
        if (s.head == Head::InNoscript)
            s.stack.pop();
        s.head = Head::Over;
    }
    if (!whitespace)
        s.framesetOk = false;
    HtmlTagToken token;
    token.kind = HtmlTagToken::Kind::Text;
    // A token with only its kind set is enough here, because useHtmlRules decides text by the
    // current element alone. Text inside svg or MathML away from an integration point changes
    // nothing more.
    if (!useHtmlRules(token))
        return;
    switch (s.mode()) {
    case Mode::Select:
    case Mode::SelectInTable:
        return;
    case Mode::ColumnGroup:
        // Non-whitespace text closes a current colgroup and is then treated like body text.
        if (!whitespace && s.stack.currentIs(GUMBO_TAG_COLGROUP)) {
            s.stack.pop();
            s.reconstructFormatting();
        }
        return;
    case Mode::Table:
    case Mode::TableBody:
    case Mode::Row:
        // Table text: only text that is not all whitespace goes, with its formatting, in
        // front of the table.
        if (!whitespace)
            s.reconstructFormatting();
        return;
    default:
        s.reconstructFormatting();
        return;
    }
}
