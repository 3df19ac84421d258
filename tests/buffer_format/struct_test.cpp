// The walk against struct, array and complex expectations: the paths a `double` never takes.
#include <gtest/gtest.h>

#include "check.h"
#include "kavo/buffer_format/buffer_format.h"
#include "records.h"

namespace kavo::buffer_format::test {
namespace {

// Outer: char tag @0; Point p @8 (double x @8, int y @16); short grid[2][3] @24; char name[4] @36.
constexpr Case outer_formats[] = {
    {"c7xT{d:x:i:y:4x}:p:(2,3)h:grid:4s:name:", accepted},
    {"cT{d:x:i:y:}(2,3)h4s", accepted},  // '@' aligns the double and the end of Point
    {"cdi4x(2,3)h4s", accepted},         // a struct body only wraps its items
    {"cT{d:x:i:y:}(2,3)h(4)c", accepted},
    {"cT{d:x:i:y:}(2,3)h(4)b", accepted},  // a char member matches any 1-byte letter
    {"^cT{d:x:i:y:}(2,3)h4s", "Buffer dtype mismatch; next field is at offset 1 but 8 expected"},
    {"cT{d:x:f:y:}(2,3)h4s", "Buffer dtype mismatch, expected 'int' but got 'float' in 'Point.y'"},
    {"d", "Buffer dtype mismatch, expected 'char' but got 'double' in 'Outer.tag'"},
    {"", "Buffer dtype mismatch, expected 'char' but got end in 'Outer.tag'"},
    {"c", "Buffer dtype mismatch, expected 'double' but got end in 'Point.x'"},
    {"cT{d:x:i:y:}(2,3)h", "Buffer dtype mismatch, expected 'char' but got end in 'Outer.name'"},
    {"cT{d:x:i:y:}(2,3)h4sc", "Buffer dtype mismatch, expected end but got 'char'"},
    {"cT{d:x:i:y:}h4s", "Expected 2 dimensions, got 0"},
    {"cT{d:x:i:y:}2s4s", "Expected 2 dimensions, got 1"},
    {"cT{d:x:i:y:}6s4s", "Expected a dimension of size 2, got 6"},
    {"cT{d:x:i:y:}(2,4)h4s", "Expected a dimension of size 3, got 4"},
    {"cT{d:x:i:y:}(2)h4s", "Expected 2 dimension(s), got 1"},
    {"cT{d:x:i:y:}(2,3)h3s", "Expected a dimension of size 4, got 3"},
    {"cT{d:x:i:y:}(2,3)h4c", "Expected 1 dimensions, got 0"},
};

// A complex double matches "Zd" whole, or its two parts one double at a time.
constexpr Case complex_parts_formats[] = {
    {"Zd", accepted},
    {"dd", accepted},
    {"2d", accepted},
    {"T{d:real:d:imag:}", accepted},
    {"d", "Buffer dtype mismatch, expected 'double' but got end in 'complex double.imag'"},
    {"Zf", "Buffer dtype mismatch, expected 'double' but got 'complex float' in 'complex double.real'"},
    {"ddd", "Buffer dtype mismatch, expected end but got 'double'"},
    {"Zdd", "Buffer dtype mismatch, expected end but got 'double'"},
};

const ElementType empty_type = {"Empty", &end_of_members, 0, {}, 0, Group::structure, 0, 0};
const Member gap_members[] = {{&empty_type, "e", 0}, {&double_element_type, "d", 0}, end_of_members};
const ElementType gap_type = {"Gap", gap_members, 8, {}, 0, Group::structure, 0, 0};

// Members whose type is an empty struct are passed over; an empty root expects nothing.
constexpr Case gap_formats[] = {
    {"d", accepted},
    {"T{T{}d}", accepted},
    {"", "Buffer dtype mismatch, expected 'double' but got end in 'Gap.d'"},
};
constexpr Case empty_formats[] = {
    {"", accepted},
    {"T{}", accepted},
    {"d", "Buffer dtype mismatch, expected end but got 'double'"},
};

// Arrays and structs beyond what an offset can count are refused before the offset wraps.
constexpr Case cube_formats[] = {
    {"(2147483647,2147483647,2147483647)d", "Buffer dtype 'cube' is an array of more than 9223372036854775807 bytes"},
};
constexpr Case halves_formats[] = {
    {"(2147483647,536870912)d(2147483647,536870912)d",
     "Buffer dtype format string describes more than 9223372036854775807 bytes"},
};

TEST(StructFormat, MatchesMembersAtTheirOffsets) { expect_cases(outer_type, outer_formats); }

TEST(StructFormat, MatchesAComplexTypeByItsParts) { expect_cases(complex_parts_type, complex_parts_formats); }

TEST(StructFormat, PassesOverEmptyStructs) {
  expect_cases(gap_type, gap_formats);
  expect_cases(empty_type, empty_formats);
}

TEST(StructFormat, RefusesSizesBeyondAnOffset) {
  expect_cases(cube_type, cube_formats);
  expect_cases(halves_type, halves_formats);
}

extern const ElementType cyclic_type;
const Member cyclic_members[] = {{&cyclic_type, "self", 0}, end_of_members};
const ElementType cyclic_type = {"Cyclic", cyclic_members, 8, {}, 0, Group::structure, 0, 0};

TEST(StructFormat, RefusesARecordThatNestsWithoutEnd) {
  EXPECT_EQ(check(cyclic_type, "d"), "Buffer dtype 'Cyclic' nests more than 15 levels of members");
}

}  // namespace
}  // namespace kavo::buffer_format::test
