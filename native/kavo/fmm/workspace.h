// Workspaces for applies, kept for reuse: the arrays of an apply at large n are tens of MB, and
// memory that the system maps afresh for every call costs about a quarter of the call in page
// faults. Internal to kavo_fmm.
#ifndef KAVO_FMM_WORKSPACE_H
#define KAVO_FMM_WORKSPACE_H

#include <cstddef>

#include "kavo/support/doubles.h"

namespace kavo::fmm::detail {

// At least `doubles` doubles, uninitialised, owned until destroyed (then kept for reuse if there
// is room); empty when memory ran out.
class Workspace {
 public:
  explicit Workspace(std::size_t doubles) noexcept;
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  double* get() const noexcept { return memory_.get(); }

 private:
  support::Doubles memory_;
};

// Frees the workspaces kept for reuse; keeps at most `bytes` from now on.
void limit_kept_workspaces(std::size_t bytes) noexcept;

}  // namespace kavo::fmm::detail

#endif  // KAVO_FMM_WORKSPACE_H
