#pragma once

#include <QStringView>

#include <cstdint>

// The elements the converter tells apart by tag, named once when the page is copied so that
// nothing past the DOM depends on the parser's own tag ids. Any other element is Other and
// goes by its name (HtmlNode::tagName()).
enum class HtmlTag : std::uint8_t {
    Other,
    A, Audio, B, Blockquote, Br, Code, Div, Em,
    H1, H2, H3, H4, H5, H6,   // in order: a heading's level is its distance from H1, plus one
    Hr, I, Img, Li, Ol, P, Pre, Source, Strong, Table, Tbody, Td, Tfoot, Th, Thead, Tr, Ul, Video,
};

// The tag a lower-case element name stands for; Other for a name not listed above.
HtmlTag htmlTagNamed(QStringView lowerName);
