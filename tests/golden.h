#pragma once
// Golden JSON files shared by the C++ writer tests and the front-end tests:
// tests/golden/<file> holds one JSON object, one case per line, each value
// exactly the writer's output. Set KELVO_GOLDEN_UPDATE=1 to rewrite the files
// from the writers after a deliberate change, then review the diff.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kelvo::testing {

// name, JSON text written by the code under test
using GoldenCases = std::vector<std::pair<std::string, std::string>>;

// The file text for these cases: "{\n" + "\"name\":json" joined by ",\n" + "\n}\n".
std::string golden_text(const GoldenCases& cases);

// Compares the cases with the file (relative to tests/golden/), or rewrites it.
::testing::AssertionResult golden_matches(std::string_view file, const GoldenCases& cases);

}  // namespace kelvo::testing
