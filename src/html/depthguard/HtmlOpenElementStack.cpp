/*
 * Keeps the stack of open elements together with indexes that answer the topmost-of-tag,
 * topmost-of-name and topmost-of-group queries from the back of a vector. Each index list holds
 * its positions in increasing order, because elements are indexed as pushed and unindexed as
 * popped. Ids map to positions and are never reused, so a stale id reads as none. A change in the
 * middle pops what lies above, then pushes it back and indexes it again.
 */
#include "html/depthguard/HtmlOpenElementStack.h"

#include "html/depthguard/HtmlTagGroups.h"

#include <algorithm>
#include <bit>

namespace {

int last(const std::vector<int>& positions)
{
    return positions.empty() ? HtmlOpenElementStack::none : positions.back();
}

} // namespace

int HtmlOpenElementStack::topmost(GumboTag tag, Namespace ns) const
{
    // Elements without a gumbo tag are indexed by name only, so GUMBO_TAG_UNKNOWN has no topmost.
    return tag == GUMBO_TAG_UNKNOWN ? none : last(tagPositions_[int(ns)][tag]);
}

int HtmlOpenElementStack::topmostNamed(std::uint32_t name, Namespace ns) const
{
    const auto& byName = namePositions_[int(ns)];
    return name < byName.size() ? last(byName[name]) : none;
}

int HtmlOpenElementStack::topmostIn(Group group) const
{
    // A group is a single bit; countr_zero turns it into its list index, for example Special (1 <<
    // 4) into 4.
    return last(groupPositions_[std::countr_zero(unsigned(group))]);
}

int HtmlOpenElementStack::firstAbove(Group group, int position) const
{
    // Positions of a group are kept in increasing order.
    const std::vector<int>& positions = groupPositions_[std::countr_zero(unsigned(group))];
    // upper_bound finds the first position strictly above: for positions 2, 5 and 9 and a position
    // of 5, it yields 9.
    const auto it = std::upper_bound(positions.begin(), positions.end(), position);
    return it == positions.end() ? none : *it;
}

int HtmlOpenElementStack::positionOf(std::uint32_t id) const
{
    return id < positionOfId_.size() ? positionOfId_[id] : none;
}

std::vector<int>& HtmlOpenElementStack::positionsOf(const Element& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return tagPositions_[int(element.ns)][element.tag];
    auto& byName = namePositions_[int(element.ns)];
    if (element.name >= byName.size())
        byName.resize(element.name + 1);
    return byName[element.name];
}

void HtmlOpenElementStack::index(const Element& element, int position)
{
    positionsOf(element).push_back(position);
    // Visits each set bit, because groups & (groups - 1) clears the lowest one; for example,
    // groups 0b10001 indexes lists 0 and 4.
    for (unsigned groups = element.groups; groups != 0; groups &= groups - 1)
        groupPositions_[std::countr_zero(groups)].push_back(position);
    positionOfId_[element.id] = position;
}

void HtmlOpenElementStack::unindex(const Element& element)
{
    // Each list's back belongs to this element only because unindex is always called on the top of
    // the stack.
    positionsOf(element).pop_back();
    for (unsigned groups = element.groups; groups != 0; groups &= groups - 1)
        groupPositions_[std::countr_zero(groups)].pop_back();
    positionOfId_[element.id] = none;
}

std::uint32_t HtmlOpenElementStack::push(Element element)
{
    // Ids count the elements ever pushed; the new slot starts as none until index fills in the
    // position.
    element.id = std::uint32_t(positionOfId_.size());
    positionOfId_.push_back(none);
    elements_.push_back(element);
    index(elements_.back(), size() - 1);
    return element.id;
}

void HtmlOpenElementStack::pop()
{
    unindex(elements_.back());
    elements_.pop_back();
    ++removals_;
}

void HtmlOpenElementStack::popFrom(int position)
{
    while (size() > position)
        pop();
}

// A change in the middle re-indexes what lies above it; the tree builder does this only in
// its rare repairs of misnested markup.
void HtmlOpenElementStack::removeAt(int position)
{
    // Counts as one removal. The moved elements keep their ids and are only indexed again, which
    // costs time linear in what lies above.
    moved_.assign(elements_.begin() + position + 1, elements_.end());
    while (size() > position) {
        unindex(elements_.back());
        elements_.pop_back();
    }
    ++removals_;
    for (const Element& element : moved_) {
        elements_.push_back(element);
        index(elements_.back(), size() - 1);
    }
}

std::uint32_t HtmlOpenElementStack::insertAt(int position, Element element)
{
    moved_.assign(elements_.begin() + position, elements_.end());
    while (size() > position) {
        unindex(elements_.back());
        elements_.pop_back();
    }
    const std::uint32_t id = push(element);
    for (const Element& moved : moved_) {
        elements_.push_back(moved);
        index(elements_.back(), size() - 1);
    }
    return id;
}

std::uint32_t HtmlOpenElementStack::replaceAt(int position)
{
    Element& element = elements_[std::size_t(position)];
    positionOfId_[element.id] = none;
    // Tag, name and groups stay the same, so the position lists remain valid; only the id changes,
    // and the old id now reads as none.
    element.id = std::uint32_t(positionOfId_.size());
    positionOfId_.push_back(position);
    return element.id;
}

int HtmlOpenElementStack::topmostOf(std::initializer_list<GumboTag> tags) const
{
    int position = none;
    for (GumboTag tag : tags)
        position = std::max(position, topmost(tag));
    return position;
}

bool HtmlOpenElementStack::inScope(int position, Scope scope) const
{
    if (position == none)
        return false;
    // An element is in scope at or above the topmost boundary: with that boundary at 5, positions
    // 5 and 7 pass and 3 fails. With no boundary (none), every position passes. Table scope uses
    // only its own boundaries.
    int boundary = topmostIn(ScopeBoundary);
    switch (scope) {
    case Scope::Default:
        break;
    case Scope::ListItem:
        boundary = std::max(boundary, topmostIn(ListScopeBoundary));
        break;
    case Scope::Button:
        boundary = std::max(boundary, topmostIn(ButtonScopeBoundary));
        break;
    case Scope::Table:
        boundary = topmostIn(TableScopeBoundary);
        break;
    }
    return position >= boundary;
}

bool HtmlOpenElementStack::tagInScope(GumboTag tag, Scope scope) const
{
    return inScope(topmost(tag), scope);
}

bool HtmlOpenElementStack::currentIs(GumboTag tag) const
{
    // Requires the HTML namespace, so a foreign element with the same tag does not match.
    return current().ns == Namespace::Html && current().tag == tag;
}

bool HtmlOpenElementStack::currentIsOneOf(std::initializer_list<GumboTag> tags) const
{
    return current().ns == Namespace::Html && HtmlTagGroups::isOneOf(current().tag, tags);
}

void HtmlOpenElementStack::popUntilTag(GumboTag tag)
{
    const int position = topmost(tag);
    if (position != none)
        popFrom(position);
}

void HtmlOpenElementStack::popUntilCurrentIn(std::initializer_list<GumboTag> tags)
{
    // size() > 1 keeps the bottom element, so the loop ends even when none of the tags is open.
    while (size() > 1 && !currentIsOneOf(tags))
        pop();
}

void HtmlOpenElementStack::generateImpliedEndTags(GumboTag except)
{
    // except is compared with the tag alone. The default, GUMBO_TAG_LAST, is no element's tag, so
    // by default nothing is spared.
    while (size() > 1 && current().tag != except
        && currentIsOneOf({GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI, GUMBO_TAG_OPTGROUP, GUMBO_TAG_OPTION,
            GUMBO_TAG_P, GUMBO_TAG_RB, GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RTC}))
        pop();
}
