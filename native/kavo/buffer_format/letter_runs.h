// Runs of equal item letters and the expectation they are matched against.
#ifndef KAVO_BUFFER_FORMAT_LETTER_RUNS_H
#define KAVO_BUFFER_FORMAT_LETTER_RUNS_H

#include <cstdint>
#include <initializer_list>

#include "kavo/buffer_format/report.h"
#include "kavo/buffer_format/walk.h"

namespace kavo::buffer_format {

// Fills the state's report; always false, so that a refusal reads `return refuse(...)`.
bool refuse(WalkState& state, const char* format, std::initializer_list<ReportArg> args = {}) noexcept;

// The mismatch report for the member now expected (or for "end" when nothing is).
bool report_expected(WalkState& state) noexcept;

// byte_offset += n, and byte_offset raised to a multiple of `alignment`; false past max_byte_offset.
bool add_offset(WalkState& state, std::uint64_t n) noexcept;
bool align_offset(WalkState& state, std::uint64_t alignment) noexcept;

// Makes the top frame name a member that an item can match: enters struct members at their
// first member and passes over empty structs.
bool settle(WalkState& state) noexcept;

// Matches the pending run, if any, against the expected members; then no run is pending.
bool flush_run(WalkState& state) noexcept;

}  // namespace kavo::buffer_format

#endif  // KAVO_BUFFER_FORMAT_LETTER_RUNS_H
