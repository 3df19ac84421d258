/*
 * Checks that same_element_type compares two element type records by their structure and leaves
 * names out. Most records here vary one property of a base record, such as a member's offset or
 * the length of the member list, so a wrong answer points at the property that was missed. The
 * table same_cases pairs them with the expected answer, and a single test runs through it.
 */
#include <gtest/gtest.h>

#include "kavo/buffer_format/buffer_format.h"
#include "records.h"

namespace kavo::buffer_format::test {
namespace {

const ElementType double_copy = {"float64", nullptr, 8, {}, 0, Group::real, 0, 0};
const ElementType int64_type = {"long", nullptr, 8, {}, 0, Group::signed_int, 0, 0};
// Differs from int64_type in its name and in the field after the group; names do not count, so
// that field must decide.
const ElementType uint64_type = {"unsigned long", nullptr, 8, {}, 0, Group::signed_int, 1, 0};
const ElementType char8_type = {"char8", nullptr, 8, {}, 0, Group::character, 0, 0};
const ElementType grid_2x3 = {"short", nullptr, 2, {2, 3, 7}, 2, Group::signed_int, 0, 0};
const ElementType grid_2x3_tail = {"short", nullptr, 2, {2, 3, 9}, 2, Group::signed_int, 0, 0};
const ElementType grid_3x2 = {"short", nullptr, 2, {3, 2}, 2, Group::signed_int, 0, 0};

const Member renamed_members[] = {{&double_copy, "u", 0}, {&int_type, "v", 8}, end_of_members};
const ElementType renamed_point = {"Pt", renamed_members, 16, {}, 0, Group::structure, 0, 0};
// Moves y from offset 8 to 12 while the size stays 16, so only a comparison of offsets can tell it
// from point_type.
const Member moved_members[] = {{&double_element_type, "x", 0}, {&int_type, "y", 12}, end_of_members};
const ElementType moved_point = {"Point", moved_members, 16, {}, 0, Group::structure, 0, 0};
// Ends after x at an unchanged size; the table tries it in both orders, since either list may be
// the one that ends first.
const Member short_members[] = {{&double_element_type, "x", 0}, end_of_members};
const ElementType short_point = {"Point", short_members, 16, {}, 0, Group::structure, 0, 0};
const ElementType flagged_point = {"Point", point_members, 16, {}, 0, Group::structure, 0, 1};
const ElementType memberless_point = {"Point", nullptr, 16, {}, 0, Group::structure, 0, 0};
const ElementType memberless_other = {"Other", nullptr, 16, {}, 0, Group::structure, 0, 0};

// The member tables need the addresses of records defined after them, and a const object can only
// be declared ahead of its definition with extern.
extern const ElementType cyclic_a;
extern const ElementType cyclic_b;
const Member cyclic_a_members[] = {{&cyclic_a, "self", 0}, end_of_members};
const Member cyclic_b_members[] = {{&cyclic_b, "self", 0}, end_of_members};
const ElementType cyclic_a = {"A", cyclic_a_members, 8, {}, 0, Group::structure, 0, 0};
const ElementType cyclic_b = {"B", cyclic_b_members, 8, {}, 0, Group::structure, 0, 0};

struct SameCase {
  const ElementType* a;
  const ElementType* b;
  bool same;
};

const SameCase same_cases[] = {
    {&double_element_type, &double_element_type, true},
    {&double_element_type, &double_copy, true},  // names are not compared
    {&point_type, &renamed_point, true},         // nor member names
    {&char8_type, &double_element_type, true},   // a character type matches on size
    {&double_element_type, &char8_type, true},
    {&char_type, &int_type, false},  // ... but only on equal size
    {&double_element_type, &float_type, false},
    {&double_element_type, &int64_type, false},
    {&int64_type, &uint64_type, false},
    {&grid_2x3, &grid_2x3_tail, true},  // extents past dim_count are ignored
    {&grid_2x3, &grid_3x2, false},
    {&point_type, &moved_point, false},
    {&point_type, &short_point, false},
    {&short_point, &point_type, false},
    {&point_type, &flagged_point, false},
    {&memberless_point, &memberless_other, true},
    {&memberless_point, &point_type, false},
    {&outer_type, &outer_type, true},
    {&cyclic_a, &cyclic_a, true},
    {&cyclic_a, &cyclic_b, false},  // compared as far as records nest
    {&double_element_type, nullptr, false},
    {nullptr, &double_element_type, false},
    {nullptr, nullptr, false},
};

TEST(SameElementType, ComparesRecordsStructurally) {
  for (const SameCase& c : same_cases) {
    // The last cases pass null records, so the name is read only after a null test.
    SCOPED_TRACE(std::string(c.a ? c.a->name : "null") + " vs " + (c.b ? c.b->name : "null"));
    EXPECT_EQ(same_element_type(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace kavo::buffer_format::test
