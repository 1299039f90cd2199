#include "html/HtmlTag.h"

#include <QLatin1StringView>

#include <array>

HtmlTag htmlTagNamed(QStringView lowerName)
{
    // In the order of the enumeration, from A on.
    static constexpr auto names = std::to_array<QLatin1StringView>({
        QLatin1StringView("a"), QLatin1StringView("audio"), QLatin1StringView("b"),
        QLatin1StringView("blockquote"), QLatin1StringView("br"), QLatin1StringView("code"),
        QLatin1StringView("div"), QLatin1StringView("em"), QLatin1StringView("h1"),
        QLatin1StringView("h2"), QLatin1StringView("h3"), QLatin1StringView("h4"),
        QLatin1StringView("h5"), QLatin1StringView("h6"), QLatin1StringView("hr"),
        QLatin1StringView("i"), QLatin1StringView("img"), QLatin1StringView("li"),
        QLatin1StringView("ol"), QLatin1StringView("p"), QLatin1StringView("pre"),
        QLatin1StringView("source"), QLatin1StringView("strong"), QLatin1StringView("table"),
        QLatin1StringView("tbody"), QLatin1StringView("td"), QLatin1StringView("tfoot"),
        QLatin1StringView("th"), QLatin1StringView("thead"), QLatin1StringView("tr"),
        QLatin1StringView("ul"), QLatin1StringView("video"),
    });
    static_assert(names.size() == std::size_t(HtmlTag::Video));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (lowerName == names[i])
            return HtmlTag(i + 1);
    }
    return HtmlTag::Other;
}
