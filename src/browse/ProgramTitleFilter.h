#pragma once

#include <QList>
#include <QString>
#include <string>
#include <vector>

// The title search of the program list: a title matches when it contains the typed text,
// ignoring letter case and diacritics ("é" matches "e", "Ö" matches "o"); a typed "*" stands
// for any run of characters and "?" for any one character. Pure functions: safe on any thread.
namespace ProgramTitleFilter {

// The form both sides are compared in: decomposed, combining marks dropped, case folded.
std::u32string fold(const QString& text);

// The typed text as a pattern: "*" + folded text + "*", runs of "*" collapsed to one.
std::u32string patternFor(const QString& typed);

// Whether the whole of title matches pattern (both already folded).
bool matches(const std::u32string& pattern, const std::u32string& title);

// The positions in titles that match typed, in order. An empty text matches every title.
QList<int> filter(const std::vector<std::u32string>& titles, const QString& typed);

} // namespace ProgramTitleFilter
