// ICU's common library refers to pow, log, fmod and modf (for number
// formatting, which the tool never asks of it), and the C++ runtime's
// floating-point formatting to fegetround and fesetround (for paths other
// than the shortest form the tool writes). Linked into the binary, those
// references alone would make every start load and relocate libm. These stand-ins load
// libm the first time one of them is called and hand the call on.
//
// Hidden, so the binary never exports them: libraries loaded later (libcurl
// and its dependencies) keep binding to libm's own functions.
#include <dlfcn.h>

#include <cstdlib>

namespace {

void* from_libm(const char* name) {
  void* lib = ::dlopen("libm.so.6", RTLD_LAZY | RTLD_LOCAL);
  void* fn = lib != nullptr ? ::dlsym(lib, name) : nullptr;
  if (fn == nullptr) std::abort();  // libm is part of the C library's package
  return fn;
}

}  // namespace

extern "C" [[gnu::visibility("hidden")]] double pow(double x, double y) {
  static const auto real = reinterpret_cast<double (*)(double, double)>(from_libm("pow"));
  return real(x, y);
}

extern "C" [[gnu::visibility("hidden")]] double log(double x) {
  static const auto real = reinterpret_cast<double (*)(double)>(from_libm("log"));
  return real(x);
}

extern "C" [[gnu::visibility("hidden")]] double fmod(double x, double y) {
  static const auto real = reinterpret_cast<double (*)(double, double)>(from_libm("fmod"));
  return real(x, y);
}

extern "C" [[gnu::visibility("hidden")]] double modf(double x, double* whole) {
  static const auto real = reinterpret_cast<double (*)(double, double*)>(from_libm("modf"));
  return real(x, whole);
}

extern "C" [[gnu::visibility("hidden")]] int fegetround() {
  static const auto real = reinterpret_cast<int (*)()>(from_libm("fegetround"));
  return real();
}

extern "C" [[gnu::visibility("hidden")]] int fesetround(int mode) {
  static const auto real = reinterpret_cast<int (*)(int)>(from_libm("fesetround"));
  return real(mode);
}
