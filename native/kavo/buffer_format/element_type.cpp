/*
 * Defines the binary64 record, runs a format string through the walk, and compares two records by
 * mutual recursion between types and their member lists.
 */
#include "kavo/buffer_format/buffer_format.h"
#include "kavo/buffer_format/walk.h"

namespace kavo::buffer_format {

const ElementType double_element_type = {
    "double", nullptr, sizeof(double), {0, 0, 0, 0, 0, 0, 0, 0}, 0, Group::real, 0, 0,
};

bool check_element_type(const ElementType& expected, const char* format, Report& report) noexcept {
  WalkState state;
  // A failed start skips the walk; a null result from the walk means refusal.
  return start_walk(state, expected, report) && walk_format(state, format) != nullptr;
}

namespace {

// Records nest only as deep as real types do; a deeper (cyclic) record is taken as different.
constexpr int max_compare_depth = 64;

bool same_type(const ElementType* a, const ElementType* b, int depth) noexcept;

bool same_members(const Member* a, const Member* b, int depth) noexcept {
  if (a == nullptr || b == nullptr) return a == b;
  for (; a->type != nullptr && b->type != nullptr; ++a, ++b) {
    if (a->offset != b->offset || !same_type(a->type, b->type, depth + 1)) return false;
  }
  // Both lists must end together, so a list that is only a prefix of the other differs.
  return a->type == nullptr && b->type == nullptr;
}

bool same_type(const ElementType* a, const ElementType* b, int depth) noexcept {
  // Tested before identity, so two null types count as different, unlike two null member lists.
  if (a == nullptr || b == nullptr || depth > max_compare_depth) return false;
  if (a == b) return true;
  if (a->size == b->size && a->group == b->group && a->is_unsigned == b->is_unsigned && a->dim_count == b->dim_count) {
    for (int i = 0; i < a->dim_count && i < max_extents; ++i) {
      if (a->extents[i] != b->extents[i]) return false;
    }
    if (a->group != Group::structure) return true;
    return a->flags == b->flags && same_members(a->members, b->members, depth);
  }
  // Reached when size, group, signedness or dimension count differs: a 1-byte character then
  // equals a 1-byte signed integer.
  return (a->group == Group::character || b->group == Group::character) && a->size == b->size;
}

}  // namespace

bool same_element_type(const ElementType* a, const ElementType* b) noexcept { return same_type(a, b, 0); }

}  // namespace kavo::buffer_format
