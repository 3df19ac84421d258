// Element type records beyond `double`, for the struct, array and complex paths of the walk.
#ifndef KAVO_TESTS_BUFFER_FORMAT_RECORDS_H
#define KAVO_TESTS_BUFFER_FORMAT_RECORDS_H

#include "kavo/buffer_format/buffer_format.h"

namespace kavo::buffer_format::test {

inline constexpr Member end_of_members = {nullptr, nullptr, 0};

inline const ElementType char_type = {"char", nullptr, 1, {}, 0, Group::character, 0, 0};
inline const ElementType int_type = {"int", nullptr, 4, {}, 0, Group::signed_int, 0, 0};
inline const ElementType float_type = {"float", nullptr, 4, {}, 0, Group::real, 0, 0};
inline const ElementType short_grid_type = {"short", nullptr, 2, {2, 3}, 2, Group::signed_int, 0, 0};
inline const ElementType name_type = {"char", nullptr, 1, {4}, 1, Group::character, 0, 0};

// struct Point { double x; int y; }
inline const Member point_members[] = {{&double_element_type, "x", 0}, {&int_type, "y", 8}, end_of_members};
inline const ElementType point_type = {"Point", point_members, 16, {}, 0, Group::structure, 0, 0};

// struct Outer { char tag; Point p; short grid[2][3]; char name[4]; }
inline const Member outer_members[] = {{&char_type, "tag", 0},
                                       {&point_type, "p", 8},
                                       {&short_grid_type, "grid", 24},
                                       {&name_type, "name", 36},
                                       end_of_members};
inline const ElementType outer_type = {"Outer", outer_members, 40, {}, 0, Group::structure, 0, 0};

// A complex double that may also be written as its two parts ("dd").
inline const Member parts_members[] = {
    {&double_element_type, "real", 0}, {&double_element_type, "imag", 8}, end_of_members};
inline const ElementType complex_parts_type = {"complex double", parts_members, 16, {}, 0, Group::complex, 0, 0};

// Arrays too large to address: 2^31-1 x 2^31-1 x 2^31-1 doubles, and a struct of two
// (2^31-1) x 2^29 double arrays, each just under 2^63 bytes.
inline const ElementType cube_type = {"cube", nullptr, 8, {2147483647, 2147483647, 2147483647}, 3, Group::real, 0, 0};
inline const ElementType half_type = {"half", nullptr, 8, {2147483647, 536870912}, 2, Group::real, 0, 0};
inline const Member halves_members[] = {
    {&half_type, "a", 0}, {&half_type, "b", 8ull * 2147483647 * 536870912}, end_of_members};
inline const ElementType halves_type = {"Halves", halves_members, 0, {}, 0, Group::structure, 0, 0};

}  // namespace kavo::buffer_format::test

#endif  // KAVO_TESTS_BUFFER_FORMAT_RECORDS_H
