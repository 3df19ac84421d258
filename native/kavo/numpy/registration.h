// Registration of the NumPy implementations with the generic functions of kavo.generic.
#ifndef KAVO_NUMPY_REGISTRATION_H
#define KAVO_NUMPY_REGISTRATION_H

namespace kavo::numpy_module {

// Runs the six registration rows in order. 0, or -1 with an exception set and `line` set to the
// source line of the failing row.
int register_backend(int& line) noexcept;

}  // namespace kavo::numpy_module

#endif  // KAVO_NUMPY_REGISTRATION_H
