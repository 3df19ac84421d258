#include "kavo/buffer_format/letter_runs.h"

#include "kavo/buffer_format/letters.h"

namespace kavo::buffer_format {
namespace {

const ElementType& expected_type(const WalkState& s) noexcept { return *s.stack[s.top].member->type; }

bool has_members(const ElementType& t) noexcept { return t.members != nullptr && t.members[0].type != nullptr; }

int dims_of(const ElementType& t) noexcept {
  return t.dim_count < 0 ? 0 : t.dim_count > max_extents ? max_extents : t.dim_count;
}

bool push(WalkState& s, const Member* member, std::uint64_t base_offset) noexcept {
  if (s.top + 1 == max_frames) {
    return refuse(s, "Buffer dtype '%s' nests more than %d levels of members", {s.root.type->name, max_frames - 1});
  }
  s.stack[++s.top] = {member, base_offset};
  return true;
}

bool refuse_too_large(WalkState& s, const ElementType& t) noexcept {
  return refuse(s, "Buffer dtype '%s' is an array of more than %zd bytes", {t.name, max_byte_offset});
}

// Moves past the top member: to the next one of its list, out of every list that ends there,
// and past the root member to nothing.
void move_on(WalkState& s) noexcept {
  while (s.top >= 0) {
    Frame& frame = s.stack[s.top];
    if (frame.member == &s.root) {
      s.top = -1;
      return;
    }
    ++frame.member;
    if (frame.member->type != nullptr) return;
    --s.top;
  }
}

// An array-typed member takes a whole run as one item: a string run of the array's length, or
// any run after a dimension list. Gives the item's multiplicity, the product of the extents.
bool match_array(WalkState& s, const ElementType& t, std::uint64_t& multiplicity) noexcept {
  int dims = 0;
  if (s.run_letter == 's' || s.run_letter == 'p') {
    if (s.run_count != t.extents[0]) {
      return refuse(s, "Expected a dimension of size %zu, got %zu", {t.extents[0], s.run_count});
    }
    dims = 1;
  } else if (s.dims_given) {
    dims = t.dim_count;
  }
  if (dims != t.dim_count) return refuse(s, "Expected %d dimensions, got %d", {t.dim_count, dims});
  multiplicity = 1;
  for (int i = 0; i < dims_of(t); ++i) {
    const std::uint64_t extent = t.extents[i] == 0 ? 1 : t.extents[i];
    // multiplicity * extent > max_byte_offset, without the product
    if (multiplicity > max_byte_offset / extent) {
      return refuse_too_large(s, t);
    }
    multiplicity *= t.extents[i];
  }
  if (multiplicity == 0) multiplicity = 1;
  s.run_count = 1;
  s.dims_given = false;
  return true;
}

// Matches one item of the pending run against the expected member and moves the expectation on.
bool match_item(WalkState& s, const Letter& letter, Group group, std::uint64_t multiplicity) noexcept {
  if (s.top < 0) return report_expected(s);  // more items than the expected type holds
  const bool native = s.run_mode == '@' || s.run_mode == '^';
  // 0 when the mode has no size for the letter ("g" in standard mode): then nothing matches.
  std::uint64_t size = native ? letter.native_size : letter.standard_size;
  if (s.run_complex) size *= 2;
  if (s.run_mode == '@') {
    if (!align_offset(s, letter.alignment)) return false;
    if (s.struct_align == 0) s.struct_align = letter.alignment;
  }
  for (;;) {
    if (s.top < 0) return report_expected(s);  // a part list that held only empty structs
    const Frame& frame = s.stack[s.top];
    const ElementType& t = *frame.member->type;
    const bool same_size = size != 0 && size == t.size;
    if (same_size && group == t.group) break;
    if (t.group == Group::complex && has_members(t)) {
      // A complex type given by its parts: match the item against the first part.
      if (!push(s, t.members, frame.base_offset + frame.member->offset) || !settle(s)) return false;
      continue;
    }
    if (same_size && (t.group == Group::character || group == Group::character)) break;
    return report_expected(s);
  }
  const Frame& frame = s.stack[s.top];
  const std::uint64_t expected_offset = frame.base_offset + frame.member->offset;
  if (s.byte_offset != expected_offset) {
    return refuse(s, "Buffer dtype mismatch; next field is at offset %zd but %zd expected",
                  {s.byte_offset, expected_offset});
  }
  // byte_offset += size * multiplicity, without the product
  if (multiplicity > max_byte_offset / size) return refuse_too_large(s, *frame.member->type);
  if (!add_offset(s, size * multiplicity)) return false;
  --s.run_count;
  move_on(s);
  return settle(s);
}

}  // namespace

bool refuse(WalkState& s, const char* format, std::initializer_list<ReportArg> args) noexcept {
  set_report(*s.report, format, args);
  return false;
}

bool report_expected(WalkState& s) noexcept {
  const char* got = letter_name(s.run_letter, s.run_complex);
  if (s.top < 0) return refuse(s, "Buffer dtype mismatch, expected %s%s%s but got %s", {"", "end", "", got});
  const Member& member = *s.stack[s.top].member;
  if (&member == &s.root) {
    return refuse(s, "Buffer dtype mismatch, expected %s%s%s but got %s", {"'", member.type->name, "'", got});
  }
  const Member& parent = *s.stack[s.top - 1].member;
  return refuse(s, "Buffer dtype mismatch, expected '%s' but got %s in '%s.%s'",
                {member.type->name, got, parent.type->name, member.name});
}

bool add_offset(WalkState& s, std::uint64_t n) noexcept {
  // byte_offset + n > max_byte_offset, without the sum
  if (n > max_byte_offset - s.byte_offset) {
    return refuse(s, "Buffer dtype format string describes more than %zd bytes", {max_byte_offset});
  }
  s.byte_offset += n;
  return true;
}

bool align_offset(WalkState& s, std::uint64_t alignment) noexcept {
  const std::uint64_t past = s.byte_offset % alignment;
  return past == 0 || add_offset(s, alignment - past);
}

bool settle(WalkState& s) noexcept {
  while (s.top >= 0) {
    const Frame& frame = s.stack[s.top];
    const ElementType& t = *frame.member->type;
    if (t.group != Group::structure) return true;
    if (has_members(t)) {
      if (!push(s, t.members, frame.base_offset + frame.member->offset)) return false;
    } else {
      move_on(s);
    }
  }
  return true;
}

bool flush_run(WalkState& s) noexcept {
  if (s.run_letter == '\0') return true;
  if (s.top < 0) return report_expected(s);
  std::uint64_t multiplicity = 1;
  const ElementType& t = expected_type(s);
  if (t.extents[0] != 0 && !match_array(s, t, multiplicity)) return false;
  const Letter& letter = *find_letter(s.run_letter);
  const Group group = s.run_complex ? Group::complex : letter.group;
  while (s.run_count != 0) {
    if (!match_item(s, letter, group, multiplicity)) return false;
  }
  s.run_letter = '\0';
  s.run_complex = false;
  return true;
}

}  // namespace kavo::buffer_format
