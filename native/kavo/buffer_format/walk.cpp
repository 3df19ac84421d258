// The main walk: one character at a time, left to right, never past the terminating NUL.
// Struct bodies are walked by nested calls on the same state.
#include "kavo/buffer_format/walk.h"

#include <bit>
#include <cstring>

#include "kavo/buffer_format/letter_runs.h"
#include "kavo/buffer_format/letters.h"

namespace kavo::buffer_format {
namespace {

// "<" is read as the native byte order and ">" and "!" are refused.
static_assert(std::endian::native == std::endian::little, "the walk assumes a little-endian platform");

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_list_space(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool refuse_character(WalkState& s, char c) noexcept {
  return refuse(s, "Does not understand character buffer dtype format string ('%c')",
                {Byte{static_cast<unsigned char>(c)}});
}

// A zero count would describe no item; no exporter writes one, so it is refused.
bool refuse_zero_count(WalkState& s, char c) noexcept {
  return refuse(s, "Count of 0 before '%c' in format string is not supported", {Byte{static_cast<unsigned char>(c)}});
}

// Reads the run of digits at p; counts and extents above max_number are refused.
bool read_number(WalkState& s, const char*& p, std::uint64_t& value) noexcept {
  value = 0;
  for (; is_digit(*p); ++p) {
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    if (value > max_number) {
      return refuse(s, "Number in format string is larger than %zd", {max_number});
    }
  }
  return true;
}

// An item letter extends the pending run when letter, complex flag and mode agree and no
// dimension list came between; otherwise it starts a new run. "s" always starts one.
bool item_letter(WalkState& s, char letter, bool complex) noexcept {
  if (s.repeat == 0) return refuse_zero_count(s, letter);
  if (letter != 's' && s.run_letter == letter && s.run_complex == complex && s.run_mode == s.mode && !s.dims_given) {
    // run_count + repeat > max_byte_offset, without the sum; no exporter comes near it
    if (s.repeat > max_byte_offset - s.run_count) {
      return refuse(s, "Number in format string is larger than %zd", {max_byte_offset});
    }
    s.run_count += s.repeat;
  } else {
    if (!flush_run(s)) return false;
    s.run_letter = letter;
    s.run_count = s.repeat;
    s.run_complex = complex;
    s.run_mode = s.mode;
  }
  s.repeat = 1;
  return true;
}

bool pad_bytes(WalkState& s) noexcept {
  if (!flush_run(s) || !add_offset(s, s.repeat)) return false;
  s.repeat = 1;
  return true;
}

// "(": a list of extents, checked against the expected member's array dimensions.
bool parse_extents(WalkState& s, const char*& p) noexcept {
  if (s.repeat != 1) return refuse(s, "Cannot handle repeated arrays in format string");
  if (!flush_run(s)) return false;
  // With nothing expected there is no member to compare the list with.
  if (s.top < 0) return refuse(s, "Buffer dtype mismatch, expected end but got an array dimension list");
  const ElementType& t = *s.stack[s.top].member->type;
  std::uint64_t count = 0;
  ++p;
  for (;;) {
    while (is_list_space(*p)) ++p;
    if (*p == ')' || *p == '\0') break;
    if (!is_digit(*p)) return refuse_character(s, *p);
    std::uint64_t number = 0;
    if (!read_number(s, p, number)) return false;
    if (count < static_cast<std::uint64_t>(t.dim_count) && count < max_extents && number != t.extents[count]) {
      return refuse(s, "Expected a dimension of size %zu, got %d", {t.extents[count], number});
    }
    ++count;
    if (*p == ',') {
      ++p;
    } else if (*p != ')') {
      return refuse(s, "Expected a comma in format string, got '%c'", {Byte{static_cast<unsigned char>(*p)}});
    }
  }
  if (t.dim_count < 0 || count != static_cast<std::uint64_t>(t.dim_count)) {
    return refuse(s, "Expected %d dimension(s), got %d", {t.dim_count, count});
  }
  if (*p == '\0') return refuse(s, "Unexpected end of format string, expected ')'");
  s.dims_given = true;
  s.repeat = 1;
  ++p;
  return true;
}

bool walk(WalkState& s, const char*& p) noexcept;

// "T{...}": the body is walked struct-count times, each time from the same start.
bool struct_body(WalkState& s, const char*& p) noexcept {
  const std::uint64_t count = s.repeat;
  const std::uint64_t outer_align = s.struct_align;
  s.repeat = 1;
  if (p[1] != '{') return refuse(s, "Buffer acquisition: Expected '{' after 'T'");
  if (count == 0) return refuse_zero_count(s, 'T');
  if (!flush_run(s)) return false;
  s.struct_align = 0;
  if (s.body_depth == max_body_depth) {
    return refuse(s, "Struct bodies in format string nest deeper than %d levels", {max_body_depth});
  }
  ++s.body_depth;
  const char* const start = p + 2;
  const char* end = start;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i > 0 && s.repeated_chars > max_repeated_chars) {
      return refuse(s, "Repeated struct bodies in format string exceed %zd characters", {max_repeated_chars});
    }
    end = start;
    if (!walk(s, end)) return false;
    if (i > 0) s.repeated_chars += static_cast<std::uint64_t>(end - start) + 1;
  }
  --s.body_depth;
  p = end;
  if (outer_align != 0) s.struct_align = outer_align;
  return true;
}

// "}" ends the current struct body; the body's end is raised to its alignment.
bool end_body(WalkState& s, const char*& p) noexcept {
  if (s.body_depth == 0) return refuse(s, "Unmatched '}' in format string");
  const std::uint64_t align = s.struct_align;
  ++p;
  if (!flush_run(s)) return false;
  return align == 0 || align_offset(s, align);
}

// The end of the text: the pending run is matched, and nothing may still be expected.
bool end_step(WalkState& s) noexcept {
  if (!flush_run(s)) return false;
  if (s.top >= 0) return report_expected(s);
  return true;
}

// Walks from p to the NUL, or to the "}" that closes the current struct body (leaving p past
// it). False on refusal.
bool walk(WalkState& s, const char*& p) noexcept {
  for (;;) {
    const char c = *p;
    switch (c) {
      case '\0': return end_step(s);
      case '\n':
      case '\r':
      case ' ': ++p; break;
      case '<':  // little-endian, as this platform is: standard sizes
        s.mode = '=';
        ++p;
        break;
      case '>':
      case '!': return refuse(s, "Big-endian buffer not supported on little-endian compiler");
      case '=':
      case '@':
      case '^':
        s.mode = c;
        ++p;
        break;
      case 'T':
        if (!struct_body(s, p)) return false;
        break;
      case '}': return end_body(s, p);
      case 'x':
        if (!pad_bytes(s)) return false;
        ++p;
        break;
      case 'Z':
        if (p[1] != 'f' && p[1] != 'd' && p[1] != 'g') {
          return refuse(s, "Unexpected format string character: '%c'", {Byte{'Z'}});
        }
        if (!item_letter(s, p[1], true)) return false;
        p += 2;
        break;
      case ':': {  // a member name, never compared
        const char* close = std::strchr(p + 1, ':');
        if (close == nullptr) return refuse(s, "Unexpected end of format string, expected ':'");
        p = close + 1;
        break;
      }
      case '(':
        if (!parse_extents(s, p)) return false;
        break;
      default:
        if (is_digit(c)) {
          if (!read_number(s, p, s.repeat)) return false;
        } else if (find_letter(c) != nullptr) {
          if (!item_letter(s, c, false)) return false;
          ++p;
        } else {
          return refuse_character(s, c);
        }
        break;
    }
  }
}

}  // namespace

bool start_walk(WalkState& s, const ElementType& expected, Report& report) noexcept {
  s.root = {&expected, "buffer dtype", 0};
  s.stack[0] = {&s.root, 0};
  s.top = 0;
  s.byte_offset = 0;
  s.repeat = 1;
  s.run_letter = '\0';
  s.run_count = 0;
  s.run_complex = false;
  s.run_mode = '@';
  s.mode = '@';
  s.dims_given = false;
  s.struct_align = 0;
  s.body_depth = 0;
  s.repeated_chars = 0;
  s.report = &report;
  report.length = 0;
  report.text[0] = '\0';
  return settle(s);
}

const char* walk_format(WalkState& s, const char* format) noexcept {
  const char* p = format;
  return walk(s, p) ? p : nullptr;
}

}  // namespace kavo::buffer_format
