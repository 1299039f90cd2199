/*
 * Sorts a parsed HTML node into the Markdown element kind that the renderer switches on. Text
 * nodes are Text. Class substrings are checked first, then "pre", then the tag alone. A link that
 * AssetDownloads reports as an attachment becomes Attachment.
 */
#include "convert/MarkdownElementKind.h"

#include "convert/AssetDownloads.h"
#include "html/HtmlNode.h"

namespace {

using Kind = MarkdownElementKind;

// The kinds decided by the tag alone, after the class tests.
Kind kindOfTag(HtmlTag tag)
{
    switch (tag) {
    case HtmlTag::Img: return Kind::Image;
    case HtmlTag::Video: case HtmlTag::Audio: return Kind::Media;
    case HtmlTag::A: return Kind::Link;
    case HtmlTag::Table: return Kind::Table;
    case HtmlTag::Blockquote: return Kind::Quote;
    case HtmlTag::Code: return Kind::InlineCode;
    case HtmlTag::Strong: case HtmlTag::B: return Kind::Strong;
    case HtmlTag::Em: case HtmlTag::I: return Kind::Emphasis;
    case HtmlTag::H1: case HtmlTag::H2: case HtmlTag::H3:
    case HtmlTag::H4: case HtmlTag::H5: case HtmlTag::H6: return Kind::Heading;
    case HtmlTag::Ul: return Kind::UnorderedList;
    case HtmlTag::Ol: return Kind::OrderedList;
    case HtmlTag::Hr: return Kind::Rule;
    case HtmlTag::Br: return Kind::Break;
    case HtmlTag::P: case HtmlTag::Div: return Kind::Block;
    // Unlisted tags render only their children.
    default: return Kind::Other;
    }
}

} // namespace

MarkdownElementKind markdownElementKind(const HtmlNode& node)
{
    if (!node.isElement()) {
        return Kind::Text;
    }
    // A substring test on the whole attribute, checked in this order: a class holding both
    // "ReferencedMessage_container" and "MarkdownCodeBlock" gives ReferencedMessage.
    const QStringView cls = node.attrView(u"class");
    if (!cls.isEmpty()) {
        if (cls.contains(QLatin1String("ReferencedMessage_container"))) {
            return Kind::ReferencedMessage;
        }
        if (cls.contains(QLatin1String("MarkdownImage_imageContainer"))) {
            return Kind::ImageContainer;
        }
        if (cls.contains(QLatin1String("MarkdownCodeBlock"))) {
            return Kind::CodeBlock;
        }
    }
    // A "pre" without those classes is still a code block.
    if (node.tag() == HtmlTag::Pre) {
        return Kind::CodeBlock;
    }
    const Kind kind = kindOfTag(node.tag());
    // Only a link is checked for an attachment; any other tag keeps its kind.
    if (kind == Kind::Link && AssetDownloads::isAttachment(node)) {
        return Kind::Attachment;
    }
    return kind;
}
