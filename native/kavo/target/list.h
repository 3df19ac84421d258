// The list of targets, the instruction sets the kernels are written for, lowest first, and
// what is known of each when the library is compiled (kavo/target/target.h has the rest).
//
// No standard header, only constants and constexpr functions: the files compiled for one target
// (kavo_add_target_sources) include this and call none of it at run time, so that no inline code
// compiled with their flag can be shared with the rest of the program.
#ifndef KAVO_TARGET_LIST_H
#define KAVO_TARGET_LIST_H

#include <cstddef>

namespace kavo::target {

// The targets, lowest first.
enum class Target : int {
  reference = 0,  // the reference loop nests, one row after the other
  portable = 1,   // 128-bit vectors of the compiler's generic vector extension, any processor
  avx2 = 2,       // 256-bit vectors, x86-64 with AVX2
  avx512 = 3,     // 512-bit vectors, x86-64 with AVX-512F
};
inline constexpr Target all[] = {Target::reference, Target::portable, Target::avx2, Target::avx512};
inline constexpr std::size_t count = sizeof all / sizeof all[0];

// The same list for declarations, one per target: KAVO_TARGET_EACH(X) is X(reference) ...
// X(avx512). A library declares its path of each target with it (see PathOf in
// kavo/kernels/fast_paths.h), so that its tables can be written over `all`.
#define KAVO_TARGET_EACH(X) X(reference) X(portable) X(avx2) X(avx512)

inline constexpr std::size_t index(Target t) noexcept { return static_cast<std::size_t>(t); }

// "reference", "portable", "avx2", "avx512"; "unknown" for a number of no target.
inline constexpr const char* names[count] = {"reference", "portable", "avx2", "avx512"};
constexpr const char* name(Target t) noexcept { return index(t) < count ? names[index(t)] : "unknown"; }

// The width of the vectors of a target's paths, in bytes (0: scalar code).
constexpr int vector_bytes(Target t) noexcept {
  switch (t) {
    case Target::reference: return 0;
    case Target::portable: return 16;
    case Target::avx2: return 32;
    case Target::avx512: return 64;
  }
  return 0;
}

// Whether this build has the code of `t`: the x86-64 targets only where the build compiles them
// (KAVO_TARGET_X86, set with their sources by kavo_add_target_sources).
constexpr bool compiled(Target t) noexcept {
#if defined(KAVO_TARGET_X86)
  return index(t) < count;
#else
  return t == Target::reference || t == Target::portable;
#endif
}

// The path a library takes under the target `t` when its own paths start at `lowest`: the
// highest it has not above `t`, which is `t` itself from `lowest` up (every library has a path
// for every target from its lowest on) and `lowest` below it. The direct and the batched kernels
// start at reference; the multipole steps have no reference path and take portable there.
constexpr Target path_for(Target t, Target lowest) noexcept { return t < lowest ? lowest : t; }

}  // namespace kavo::target

#endif  // KAVO_TARGET_LIST_H
