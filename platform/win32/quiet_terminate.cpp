// The C++ runtime's default terminate handler names the exception's type and
// brings a 46 KB demangler into each self-contained program. The programs
// throw nothing of their own, so ending at once serves as well. Linked into
// each program as an object, so that it replaces the runtime's handler.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
