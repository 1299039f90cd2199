#pragma once

#include <QString>

// Escaping of a page's address that ends up as a Markdown link's destination.
class MarkdownEscaping {
public:
    // An address as the destination of "[text](destination)": blanks, control characters,
    // angle brackets and parentheses would end or break the link, so they are
    // percent-encoded; a backslash is escaped, and an "&" that would start an entity written
    // as "&amp;", so that they stay as they are.
    static QString linkDestination(QStringView address);
};
