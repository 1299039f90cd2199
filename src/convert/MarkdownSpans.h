#pragma once

#include <QString>
#include <QStringView>

class MarkdownOutput;

// Emphasis and code spans written so that they open and close where they stand, whatever
// text surrounds them: delimiters that CommonMark's flanking rules would not accept there, or
// that would join a neighbouring run, give way to the HTML tags (which Obsidian renders).
class MarkdownSpans {
public:
    // `inner` is the emphasis's content as written (escaped); its blanks at either end go
    // outside the delimiters, blank lines inside fold into line breaks.
    static void writeEmphasis(QString inner, bool strong, MarkdownOutput& out);
    // `text` is the code on one line, blanks at its ends kept.
    static void writeCode(const QString& text, MarkdownOutput& out);
    static qsizetype longestBacktickRun(QStringView text);
};
