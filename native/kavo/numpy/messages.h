// Small helpers for the texts of the module's errors.
#ifndef KAVO_NUMPY_MESSAGES_H
#define KAVO_NUMPY_MESSAGES_H

namespace kavo::numpy_module {

// "s" after a count other than 1, so that messages read "1 element" and "2 elements".
constexpr const char* plural(long long count) noexcept { return count == 1 ? "" : "s"; }

}  // namespace kavo::numpy_module

#endif  // KAVO_NUMPY_MESSAGES_H
