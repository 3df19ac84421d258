// The shared vectors of tests/data/kernel_vectors.txt, for every way of running each kernel.
#include <charconv>
#include <fstream>
#include <sstream>

#include "support.h"

namespace kavo::test {
namespace {

// One accepted line of the vector file; `line` is its 1-based position, kept for failure messages,
// and `input` and `expected` have equal lengths.
struct Case {
  int line;
  std::string kernel, name;
  std::vector<double> input, expected;
};

// A field of space-separated values: shortest decimals, "inf", or "0x" and 16 hex digits.
bool parse_values(const std::string& field, std::vector<double>& out) {
  // A lone "-" is an empty array, so `out` stays empty; a field without any words fails at the
  // last return instead.
  if (field == "-") return true;
  std::istringstream words(field);
  std::string word;
  while (words >> word) {
    const char* first = word.data();
    const char* last = first + word.size();
    // All 16 digits are required so that each of the 64 bits is given; `from_chars` accepts no
    // "0x", hence `first + 2`.
    if (word.size() == 18 && word.starts_with("0x")) {
      std::uint64_t b = 0;
      const auto [end, ec] = std::from_chars(first + 2, last, b, 16);
      if (ec != std::errc{} || end != last) return false;
      out.push_back(from_bits(b));
    } else {
      double v = 0;
      const auto [end, ec] = std::from_chars(first, last, v);
      if (ec != std::errc{} || end != last) return false;
      out.push_back(v);
    }
  }
  return !out.empty();
}

std::vector<Case> load_cases() {
  std::ifstream file(KAVO_KERNEL_VECTORS);
  EXPECT_TRUE(file) << "cannot open " << KAVO_KERNEL_VECTORS;
  std::vector<Case> cases;
  std::string text;
  // Counting in the loop header keeps the number right across skipped blank and comment lines.
  for (int line = 1; std::getline(file, text); ++line) {
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(text);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    Case c{line, {}, {}, {}, {}};
    // The size check must come first, as it guards the indexing. An unknown kernel is refused here
    // because the test would match it to no direction and silently skip it.
    const bool ok = fields.size() == 4 && (fields[0] == "dct2dlt" || fields[0] == "dlt2dct") &&
                    parse_values(fields[2], c.input) && parse_values(fields[3], c.expected) &&
                    c.input.size() == c.expected.size();
    if (!ok) {
      ADD_FAILURE() << KAVO_KERNEL_VECTORS << ":" << line << ": malformed case: " << text;
      continue;
    }
    c.kernel = fields[0];
    c.name = fields[1];
    cases.push_back(c);
  }
  return cases;
}

class KernelVectors : public EveryTarget {};

TEST_P(KernelVectors, EveryCaseGivesTheRecordedBits) {
  const std::vector<Case> cases = load_cases();
  // Without a minimum, an unreadable or truncated file could leave the loops with little or
  // nothing to compare.
  ASSERT_GE(cases.size(), 30u);
  for (const Case& test : cases)
    for (const Direction& c : directions) {
      if (test.kernel != c.name) continue;
      EXPECT_TRUE(same_bits(run(c.kernel, test.input), test.expected))
          << path_name(c, GetParam()) << " on case " << test.name << " (line " << test.line << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, KernelVectors, testing::ValuesIn(target::all), target_name);

}  // namespace
}  // namespace kavo::test
