#pragma once

#include <QStringView>

class MarkdownOutput;

// Page text written into Markdown so that it shows as it stood on the page: the characters that
// would start or end Markdown syntax where the text lands (line-start markers, emphasis and code
// delimiters, brackets, backslashes, "<" and "&" that would form HTML or an entity, Obsidian's
// math, comments and highlights) get a backslash; everything else stays byte for byte.
class MarkdownText {
public:
    enum class Context {
        Flow,        // paragraphs, list items, quotes, cells, emphasis
        LinkLabel,   // inside "[...]": a "]" would end it
        Line,        // inline text that must stay on one line: line breaks fold
        Heading,     // one line after "# ": line breaks fold, a closing "#" run would vanish
    };

    // Appends `text` escaped for where `out` stands. At a line start the text's leading
    // whitespace is dropped (source indentation would make a code block), as is indentation
    // of four columns or more on its further lines.
    static void append(MarkdownOutput& out, QStringView text, Context context = Context::Flow);
    // Text of one line written as a word of its own (a quoted author, a link text), as a plain
    // string.
    static QString escaped(QStringView text, Context context = Context::Flow);
};
