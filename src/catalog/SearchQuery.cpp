#include "catalog/SearchQuery.h"

#include <algorithm>
#include <unordered_map>

#include "catalog/SearchText.h"
#include "naming/UcsList.h"

namespace quorvel::catalog {

namespace {

// Cuts a UTF-8 word to at most n bytes without splitting a character.
std::string cutWord(std::string word, std::size_t n) {
    if (word.size() <= n) return word;
    std::size_t end = n;
    while (end > 0 && (uint8_t(word[end]) & 0xC0) == 0x80) --end;
    word.resize(end);
    return word;
}

const std::unordered_map<std::string, std::vector<std::string>>& catIdIndex() {
    static const auto index = [] {
        std::unordered_map<std::string, std::vector<std::string>> map;
        for (const UcsList::Entry& e : UcsList::shipped().entries()) {
            const std::string key = foldedText(e.catId);
            std::vector<std::string> words = foldedWords(e.category);
            for (std::string& w : foldedWords(e.subcategory)) words.push_back(std::move(w));
            map.emplace(key, std::move(words));
        }
        return map;
    }();
    return index;
}

} // namespace

std::vector<std::string> catIdWords(std::string_view foldedWord) {
    const auto& index = catIdIndex();
    const auto it = index.find(std::string(foldedWord));
    return it == index.end() ? std::vector<std::string>{} : it->second;
}

std::vector<SearchTerm> searchTerms(std::string_view typed) {
    std::vector<SearchTerm> terms;
    for (std::string& w : foldedWords(typed)) {
        std::string word = cutWord(std::move(w), maxTermBytes);
        const auto same = std::find_if(terms.begin(), terms.end(), [&](const SearchTerm& t) { return t.word == word; });
        if (same != terms.end()) {
            // A repeat adds nothing, but as the last word it is still being typed.
            SearchTerm t = std::move(*same);
            terms.erase(same);
            terms.push_back(std::move(t));
            continue;
        }
        if (terms.size() == maxSearchTerms) break;
        SearchTerm t;
        t.catWords = catIdWords(word);
        t.word = std::move(word);
        terms.push_back(std::move(t));
    }
    if (!terms.empty()) terms.back().prefix = true;
    return terms;
}

std::string fts5Expression(const std::vector<SearchTerm>& terms) {
    std::string out;
    for (const SearchTerm& t : terms) {
        if (!out.empty()) out += " AND ";
        // Words hold no quote (SearchText.h), so a quoted word is one FTS5 string token.
        std::string phrase = '"' + t.word + '"' + (t.prefix ? "*" : "");
        if (t.catWords.empty()) {
            out += phrase;
            continue;
        }
        out += '(' + phrase + " OR (";
        for (std::size_t i = 0; i < t.catWords.size(); ++i) out += (i ? " AND \"" : "\"") + t.catWords[i] + '"';
        out += "))";
    }
    return out;
}

std::string tsqueryExpression(const std::vector<SearchTerm>& terms) {
    std::string out;
    // Inside single quotes a word is one lexeme, whatever it holds.
    const auto lexeme = [](const std::string& w) { return '\'' + w + '\''; };
    for (const SearchTerm& t : terms) {
        if (!out.empty()) out += " & ";
        std::string single = lexeme(t.word) + (t.prefix ? ":*" : "");
        if (t.catWords.empty()) {
            out += single;
            continue;
        }
        out += '(' + single + " | (";
        for (std::size_t i = 0; i < t.catWords.size(); ++i) out += (i ? " & " : "") + lexeme(t.catWords[i]);
        out += "))";
    }
    return out;
}

} // namespace quorvel::catalog
