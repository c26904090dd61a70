/*
 * Walks UTF-8 text by decoded characters, so cuts fall between them; the results are views that
 * need the argument's buffer alive.
 */
#include "core/text/words.h"

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::text {

std::vector<std::string_view> text_words(std::string_view text) {
    std::vector<std::string_view> words;
    // npos means no word is open, so further blanks in a run add nothing.
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Step step = utf8_decode_at(text, at);
        const bool blank = step.valid && text_is_white_space(step.c);
        if (blank && start != std::string_view::npos) {
            words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = at;
        }
        at += step.length;
    }
    // A word that reaches the end has no blank to close it.
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

std::string_view text_first_characters(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    // An ill-formed sequence counts as one character.
    for (std::size_t count = 0; at < text.size() && count < n; ++count) at += utf8_decode_at(text, at).length;
    return text.substr(0, at);
}

}  // namespace kelvo::text
