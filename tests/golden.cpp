/*
 * Lays the cases out as one JSON object and compares that text byte for byte with a stored file,
 * or overwrites the file when the environment asks for it. Both paths take their text from
 * golden_text, so a rewritten file matches on the next run with the same cases.
 */
#include "tests/golden.h"
#include "tests/build_paths.h"
#include "tests/text_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvo::testing {

std::string golden_text(const GoldenCases& cases) {
    std::string out = "{\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i > 0) out += ",\n";
        // Names and values go in unescaped: cases a with 1 and b with 2 give the lines "a":1, and
        // "b":2 between the braces.
        out += '"';
        out += cases[i].first;
        out += "\":";
        out += cases[i].second;
    }
    out += "\n}\n";
    return out;
}

::testing::AssertionResult golden_matches(std::string_view file, const GoldenCases& cases) {
    auto path = std::filesystem::path(kelvo::testing::source_dir()) / "tests" / "golden" /
                std::filesystem::path(file);
    std::string expected = golden_text(cases);
    const char* update = std::getenv("KELVO_GOLDEN_UPDATE");
    // Any value but exactly 1 still compares.
    if (update != nullptr && std::string_view(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        write_text_file(path, expected);
        return ::testing::AssertionSuccess() << "rewrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return ::testing::AssertionFailure() << "missing golden file " << path;
    std::stringstream stored;
    stored << in.rdbuf();
    if (stored.str() == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " differs from the writers' output:\n"
                                         << expected << "\nstored:\n"
                                         << stored.str();
}

}  // namespace kelvo::testing
