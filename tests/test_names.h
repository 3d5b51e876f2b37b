// Readable names for parameterized tests: a case's title as one CamelCase
// word that GoogleTest accepts ("NDX on a 20-character name" gives
// "NdxOnA20CharacterName"), and the title printed for its parameter.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace testnames {

inline std::string CamelCase(std::string_view title) {
    std::string out;
    bool upper = true;
    for (char c : title) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(u)) : static_cast<char>(std::tolower(u));
        upper = false;
    }
    return out.empty() ? "Case" : out;
}

}  // namespace testnames
