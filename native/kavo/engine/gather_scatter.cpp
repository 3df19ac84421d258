// Gathering and scattering the vectors of a request (gather_scatter.h).
#include "kavo/engine/gather_scatter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kavo::engine {
namespace {

// ---- elements -----------------------------------------------------------------------------

template <Element E>
inline double read(const char* p) noexcept {
  if constexpr (E == Element::f64 || E == Element::f64_swapped) {
    std::uint64_t bits;
    std::memcpy(&bits, p, 8);
    if constexpr (E == Element::f64_swapped) bits = __builtin_bswap64(bits);
    double x;
    std::memcpy(&x, &bits, 8);
    return x;
  } else {
    std::uint32_t bits;
    std::memcpy(&bits, p, 4);
    if constexpr (E == Element::f32_swapped) bits = __builtin_bswap32(bits);
    float x;
    std::memcpy(&x, &bits, 4);
    return x;  // exact
  }
}

template <Element E>
inline void write(char* p, double value) noexcept {
  if constexpr (E == Element::f64 || E == Element::f64_swapped) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    if constexpr (E == Element::f64_swapped) bits = __builtin_bswap64(bits);
    std::memcpy(p, &bits, 8);
  } else {
    const float rounded = static_cast<float>(value);  // the one rounding to binary32
    std::uint32_t bits;
    std::memcpy(&bits, &rounded, 4);
    if constexpr (E == Element::f32_swapped) bits = __builtin_bswap32(bits);
    std::memcpy(p, &bits, 4);
  }
}

template <Element E>
inline constexpr std::ptrdiff_t element_size = E == Element::f64 || E == Element::f64_swapped ? 8 : 4;

// Calls fn.template operator()<E>() for the runtime element e.
template <class Fn>
inline void with_element(Element e, Fn&& fn) noexcept {
  switch (e) {
    case Element::f64: return fn.template operator()<Element::f64>();
    case Element::f32: return fn.template operator()<Element::f32>();
    case Element::f64_swapped: return fn.template operator()<Element::f64_swapped>();
    case Element::f32_swapped: return fn.template operator()<Element::f32_swapped>();
  }
}

// ---- vectors ------------------------------------------------------------------------------

// The byte offsets of consecutive vectors in the input and the output.
class Cursor {
 public:
  Cursor(const Request& r, std::size_t v) noexcept : r_(r) {
    for (int k = r.dims - 1; k >= 0; --k) {
      const auto extent = static_cast<std::size_t>(r.shape[k]);
      index_[k] = static_cast<std::ptrdiff_t>(v % extent);
      v /= extent;
      in_ += index_[k] * r.in.stride[k];
      out_ += index_[k] * r.out.stride[k];
    }
  }
  std::ptrdiff_t in() const noexcept { return in_; }
  std::ptrdiff_t out() const noexcept { return out_; }
  void next() noexcept {
    for (int k = r_.dims - 1; k >= 0; --k) {
      in_ += r_.in.stride[k];
      out_ += r_.out.stride[k];
      if (++index_[k] < r_.shape[k]) return;
      in_ -= index_[k] * r_.in.stride[k];
      out_ -= index_[k] * r_.out.stride[k];
      index_[k] = 0;
    }
  }

 private:
  const Request& r_;
  std::ptrdiff_t index_[max_outer_dims] = {};
  std::ptrdiff_t in_ = 0, out_ = 0;
};

// Vectors go through gather and scatter eight at a time, so that each row of the buffer, eight
// lanes of it (one cache line), is written or read at once while the eight vectors stream.
constexpr std::size_t together = 8;

// The rows [first, last) of the buffer, which gather and scatter take in full or in parts.
struct Rows {
  std::uint64_t first, last;
};

// Two doubles in a vector register (SSE2 on x86-64, NEON on AArch64; the compiler's generic
// vectors elsewhere), and the same at any address.
typedef double Pair __attribute__((vector_size(16)));
typedef double PairAnywhere __attribute__((vector_size(16), aligned(1), may_alias));

inline Pair load_pair(const void* p) noexcept { return *static_cast<const PairAnywhere*>(p); }
inline void store_pair(void* p, Pair v) noexcept { *static_cast<PairAnywhere*>(p) = v; }

// The factor of row j: `scale` from row 1 on, 1.0 (no multiplication) for row 0.
template <bool Scale>
inline double scaled(std::uint64_t j, double value, double scale) noexcept {
  return Scale && j != 0 ? value * scale : value;
}

// Rows [first, last) between `count` vectors (count = Count when Count != 0), element j of the
// k-th at p[k] + j * step, and the buffer, where it is b[j * ld + k]: into the buffer (Gather),
// or out of it. Every value is multiplied by `scale` from row 1 on if Scale.
template <bool Gather, Element E, bool Scale, std::size_t Count, class Pointer, class Buffer>
void move_rows(Rows rows, const Pointer* p, std::ptrdiff_t step, std::size_t count, Buffer* b, std::size_t ld,
               double scale) noexcept {
  if constexpr (Count != 0) count = Count;
  const auto move = [scale](std::uint64_t j, Pointer at, Buffer* to) noexcept {
    if constexpr (Gather) *to = scaled<Scale>(j, read<E>(at), scale);
    else write<E>(at, scaled<Scale>(j, *to, scale));
  };
  std::uint64_t j = rows.first;
  // Eight vectors of adjacent native doubles: two rows of two vectors at a time, transposed in
  // registers, the rows scaled as pairs (each product the same multiplication as one lane alone).
  if constexpr (E == Element::f64 && Count == together) {
    if (step == sizeof(double)) {
      const Pair factor = {scale, scale};
      const Pointer q[together] = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};  // in registers
      for (; j + 2 <= rows.last; j += 2) {
        Buffer* row = b + j * ld;
        for (std::size_t k = 0; k < together; k += 2) {
          Pair even, odd;  // rows j and j + 1 of vectors k and k + 1
          if constexpr (Gather) {
            const Pair u = load_pair(q[k] + j * 8), v = load_pair(q[k + 1] + j * 8);
            even = __builtin_shufflevector(u, v, 0, 2);
            odd = __builtin_shufflevector(u, v, 1, 3);
          } else {
            even = load_pair(row + k);
            odd = load_pair(row + ld + k);
          }
          if constexpr (Scale) {
            if (j != 0) even = even * factor;
            odd = odd * factor;
          }
          if constexpr (Gather) {
            store_pair(row + k, even);
            store_pair(row + ld + k, odd);
          } else {
            store_pair(q[k] + j * 8, __builtin_shufflevector(even, odd, 0, 2));
            store_pair(q[k + 1] + j * 8, __builtin_shufflevector(even, odd, 1, 3));
          }
        }
      }
    }
  }
  // One vector whose elements are adjacent, to or from contiguous memory: a loop the compiler
  // vectorises, on copies of the pointers and the bound that no store can be taken to change.
  if (count == 1 && ld == 1 && step == element_size<E>) {
    const Pointer from = p[0];
    Buffer* const to = b;
    const std::uint64_t last = rows.last;
    if (j == 0 && last > 0) move(0, from, to), j = 1;
    for (; j < last; ++j) {
      if constexpr (Gather)
        to[j] = Scale ? read<E>(from + j * element_size<E>) * scale : read<E>(from + j * element_size<E>);
      else write<E>(from + j * element_size<E>, Scale ? to[j] * scale : to[j]);
    }
  }
  for (; j < rows.last; ++j) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) * step;
    for (std::size_t k = 0; k < count; ++k) move(j, p[k] + at, b + j * ld + k);
  }
}

// Moves rows [first, last) of the vectors v0 .. v0 + count - 1 of `place` (the input if Gather,
// else the output) to or from the buffer b, `together` at a time, scaled by `scale` if `scale_them`.
template <bool Gather, class Pointer, class Buffer>
void move_vectors(const Request& r, const Place& place, std::size_t v0, std::size_t count, Buffer* b, std::size_t ld,
                  Rows rows, bool scale_them, double scale) noexcept {
  with_element(place.element, [&]<Element E>() noexcept {
    const auto rows_of = [&]<bool Scale>(const Pointer* p, std::size_t k0, std::size_t group) noexcept {
      if (group == together) move_rows<Gather, E, Scale, together>(rows, p, place.step, group, b + k0, ld, scale);
      else move_rows<Gather, E, Scale, 0>(rows, p, place.step, group, b + k0, ld, scale);
    };
    Cursor cursor(r, v0);
    for (std::size_t k0 = 0; k0 < count; k0 += together) {
      const std::size_t group = std::min(together, count - k0);
      Pointer p[together];
      for (std::size_t k = 0; k < group; ++k, cursor.next()) p[k] = place.data + (Gather ? cursor.in() : cursor.out());
      if (scale_them) rows_of.template operator()<true>(p, k0, group);
      else rows_of.template operator()<false>(p, k0, group);
    }
  });
}

}  // namespace

void gather_part(const Request& r, std::size_t v0, std::size_t count, double* x, std::size_t ld, std::uint64_t first,
                 std::uint64_t last) noexcept {
  const bool scale = r.family == nullptr && r.conversion == SeriesConversion::cheb2leg;  // b_j = c_j * 0.5
  move_vectors<true, const char*>(r, r.in, v0, count, x, ld, {first, last}, scale, 0.5);
}

void scatter_part(const Request& r, std::size_t v0, std::size_t count, const double* y, std::size_t ld,
                  std::uint64_t first, std::uint64_t last) noexcept {
  const bool scale = r.family == nullptr && r.conversion == SeriesConversion::leg2cheb;  // c_j = b_j * 2.0
  move_vectors<false, char*>(r, r.out, v0, count, y, ld, {first, last}, scale, 2.0);
}

void gather(const Request& r, std::size_t v0, std::size_t count, double* x, std::size_t ld) noexcept {
  gather_part(r, v0, count, x, ld, 0, r.n);
}

void scatter(const Request& r, std::size_t v0, std::size_t count, const double* y, std::size_t ld) noexcept {
  scatter_part(r, v0, count, y, ld, 0, r.n);
}

std::size_t leading_dimension(std::size_t count) noexcept {
  std::size_t ld = (count + 7) / 8 * 8;
  if (ld % 128 == 0) ld += 8;
  return ld;
}

}  // namespace kavo::engine
