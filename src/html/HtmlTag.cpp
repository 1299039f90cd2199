/*
 * Maps a lower-case element name to its HtmlTag by a linear search of a table kept in enumeration
 * order.
 */
#include "html/HtmlTag.h"

#include <iterator>
#include <string_view>

HtmlTag htmlTagNamed(QStringView lowerName)
{
    // In the order of the enumeration, from A on.
    static constexpr std::u16string_view names[] = {
        u"a", u"audio", u"b", u"blockquote", u"br", u"code", u"div", u"em", u"h1", u"h2", u"h3",
        u"h4", u"h5", u"h6", u"hr", u"i", u"img", u"li", u"ol", u"p", u"pre", u"source", u"strong",
        u"table", u"tbody", u"td", u"tfoot", u"th", u"thead", u"tr", u"ul", u"video",
    };
    // Ties the table's length to Video, the last enumerator. Other takes 0, so index 1, "audio",
    // returns HtmlTag(2), which is Audio.
    static_assert(std::size(names) == std::size_t(HtmlTag::Video));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (lowerName == QStringView(names[i]))
            return HtmlTag(i + 1);
    }
    return HtmlTag::Other;
}
