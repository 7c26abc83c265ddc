#include "ProgramTitleFilter.h"

#include <QChar>

namespace ProgramTitleFilter {

std::u32string fold(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    std::u32string out;
    out.reserve(size_t(decomposed.size()));
    for (const char32_t c : decomposed.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            continue;
        default:
            out.push_back(QChar::toCaseFolded(c));
        }
    }
    return out;
}

std::u32string patternFor(const QString& typed)
{
    const std::u32string folded = fold(typed);
    std::u32string p;
    p.reserve(folded.size() + 2);
    p.push_back(U'*');
    for (const char32_t c : folded) {
        if (c == U'*' && p.back() == U'*')
            continue;
        p.push_back(c);
    }
    if (p.back() != U'*')
        p.push_back(U'*');
    return p;
}

bool matches(const std::u32string& pattern, const std::u32string& title)
{
    // Greedy match with one back-track point: the last "*" seen. Linear in practice and at
    // worst pattern length x title length, so a long typed text costs nothing alarming.
    size_t p = 0, t = 0;
    size_t star = std::u32string::npos, mark = 0;
    while (t < title.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == title[t])) {
            ++p;
            ++t;
        } else if (star != std::u32string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

QList<int> filter(const std::vector<std::u32string>& titles, const QString& typed)
{
    QList<int> out;
    const std::u32string pattern = patternFor(typed);
    // Characters that must each meet one of the title's: a shorter title cannot match.
    size_t needed = 0;
    for (const char32_t c : pattern)
        needed += c != U'*';
    out.reserve(qsizetype(titles.size()));
    for (size_t i = 0; i < titles.size(); ++i)
        if (titles[i].size() >= needed && matches(pattern, titles[i]))
            out.append(int(i));
    return out;
}

} // namespace ProgramTitleFilter
